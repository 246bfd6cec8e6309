#pragma once

// The chat page of the settings sheet: keeping the sample colours, sending
// everything guaranteed, the minutes before others are told the user is
// away, and the draw limiter.

#include "settings/SettingsSheet.h"

class QCheckBox;
class QSpinBox;

class CVChatPage : public CVPropertyPageEx
{
    Q_OBJECT

public:
    static constexpr int kMaxSpin = 999;

    explicit CVChatPage(QWidget *parent = nullptr);

    void OnInitDialog();
    void OnApply() override;

    BOOL m_bSaveColors = FALSE;
    BOOL m_bSendGuaranteed = FALSE;
    QSpinBox *m_spinAway = nullptr;
    QSpinBox *m_spinLimiter = nullptr;

private:
    QCheckBox *m_checkSaveColors = nullptr;
    QCheckBox *m_checkGuaranteed = nullptr;
};
