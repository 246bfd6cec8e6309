#pragma once

// The colour box: a small tool window above the main window in which the
// local participant picks the primary and secondary colour and the width of
// the own pen, and keeps 16 sample colours for reuse. The samples live in
// the part that shows only when the box is expanded.

#include "controls/ExpandingDialog.h"
#include "platform/WinTypes.h"

#include <QPixmap>
#include <QPushButton>
#include <QString>

class QLabel;
class QSlider;
class CVMessageSink;

// A flat button that shows a colour and also reports double clicks.
class CVColorPushButton : public QPushButton
{
    Q_OBJECT

public:
    explicit CVColorPushButton(QWidget *parent = nullptr);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

class CVMessageSink;

class CVClrBox : public CExpandingDialog
{
    Q_OBJECT

public:
    // A button of the box that shows one colour.
    struct ColorButton {
        UINT m_nId = 0;
        CVColorPushButton *m_button = nullptr;
        QPixmap m_bitmap;
        COLORREF m_color = 0;
    };

    static constexpr int kSampleCount = 16;

    explicit CVClrBox(QWidget *owner = nullptr);
    // Hands the sample colours back to the application state, which writes
    // them to the settings file at exit when the colour table is kept.
    ~CVClrBox() override;

    // Sets the colour the sliders edit (primary or secondary) in the local
    // pen. A secondary colour that is notified becomes every participant's:
    // there is one secondary colour for the whole session. A width other
    // than -1 becomes the pen width. notify sends the pen record to all.
    void SetColor(COLORREF color, BOOL notify, int width);
    void SetWidth(BOOL notify, int width);
    // Shows the local pen: both colour buttons, the sliders on the colour
    // being edited, and the width slider.
    void RefreshFromPen();
    // Where the pen record goes when the box changes it (the window that
    // owns the session engine hands it in; null: nowhere).
    void SetMessageSink(CVMessageSink *sink) { m_pSink = sink; }

    int m_nSelectedSample = 0;
    int m_nCurrent = 0; // 0: the sliders edit the primary colour, 1: the secondary
    ColorButton m_colorButtons[2];
    ColorButton m_sampleButtons[kSampleCount];
    QSlider *m_sizeSlider = nullptr;
    QSlider *m_redSlider = nullptr;
    QSlider *m_greenSlider = nullptr;
    QSlider *m_blueSlider = nullptr;
    BOOL m_bExpandedCheck = FALSE;
    QString m_strSize;

    QAbstractButton *ToggleButton() const { return m_toggle; }
    QLabel *SizeLabel() const { return m_sizeLabel; }

public slots:
    // The box has no close button; Escape must not hide it for good.
    void reject() override {}

protected:
    BOOL OnInitDialog() override;

private:
    void CreateControls();
    QSlider *MakeSlider(UINT id, const QRect &where);
    void PrepareButton(ColorButton &button, UINT id, CVColorPushButton *widget, COLORREF color);
    void PaintButton(ColorButton &button, COLORREF color);
    void ShowInSliders(COLORREF color);
    // Takes the state of the controls into the members, and back.
    void ReadControls();
    void UpdateControls();

    void OnPrimary();
    void OnSecondary();
    // A slider moved; `finished` is the end of the movement.
    void OnSliderMoved(BOOL finished);
    void OnSampleClicked(int index);
    void OnSampleDoubleClicked(int index);
    void OnStoreSample();
    // The local pen's record goes to all participants.
    void NotifyPenChanged();

    CVMessageSink *m_pSink = nullptr;
    QAbstractButton *m_toggle = nullptr;
    QLabel *m_sizeLabel = nullptr;
};
