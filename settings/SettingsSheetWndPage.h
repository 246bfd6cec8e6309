#pragma once

// The window page of the settings sheet: the draw tracker's font, size,
// colour and time on screen, the window title template, whether the bar
// arrangement is restored at start, and who may move or resize this window
// and glide its cursor (everyone, the host only, nobody).

#include "settings/SettingsSheet.h"

#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;

class CVWndPage : public CVPropertyPageEx
{
    Q_OBJECT

public:
    // The sizes a face may offer, in points.
    static constexpr int kStandardSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
    static constexpr int kFallbackSize = 14;
    static constexpr unsigned kMaxAutoHide = 99;

    explicit CVWndPage(QWidget *parent = nullptr);

    void OnInitDialog();
    BOOL Validate(QString &error, QWidget *&focus) override;
    void OnApply() override;

    // Fills the size list with what `face` offers, keeping the selected size
    // when the face has it (and then m_nPoints follows it).
    void FillSizeList(const QString &face);
    // The standard sizes `face` offers: all of them for a scalable face or
    // one the system lacks (a scalable stand-in draws it), the ones it was
    // drawn at for a bitmap face.
    static QList<int> SizesOf(const QString &face);

    QString m_strFace;
    int m_nPoints = 0;
    unsigned m_nAutoHide = 0;
    QString m_strTitle;
    BOOL m_bSaveBars = FALSE;
    BOOL m_bUserColor = FALSE;
    int m_nDesktopControl = 0; // a DesktopControl

    QComboBox *m_cbFace = nullptr;
    QComboBox *m_cbSize = nullptr;
    QComboBox *m_cbDesktop = nullptr;

private:
    void FillFaceList();
    void SelectSize(int points);

    QLineEdit *m_editAutoHide = nullptr;
    QLineEdit *m_editTitle = nullptr;
    QCheckBox *m_checkSaveBars = nullptr;
    QCheckBox *m_checkUserColor = nullptr;
};
