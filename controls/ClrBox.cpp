#include "controls/ClrBox.h"

#include "controls/StyleCommands.h"
#include "protocol/Player.h"
#include "resources/Resource.h"
#include "settings/AppState.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>

namespace
{

// Where the controls sit, in pixels. The frame marks the part that stays
// when the box is collapsed; the samples lie to the right of it.
constexpr QRect kMarkerRect(2, 2, 154, 80);
constexpr QRect kPrimaryRect(8, 8, 26, 22);
constexpr QRect kSecondaryRect(8, 34, 26, 22);
constexpr QRect kSizeLabelRect(8, 60, 26, 16);
constexpr int kSliderLeft = 52;
constexpr int kSliderWidth = 84;
constexpr int kLabelLeft = 40;
constexpr QRect kToggleRect(140, 8, 12, 68);
constexpr int kSampleLeft = 162;
constexpr int kSampleTop = 8;
constexpr QSize kSampleSize(19, 17);
constexpr QSize kFullSize(kSampleLeft + 4 * kSampleSize.width() + 6, kMarkerRect.bottom() + 1);
constexpr QSize kBitmapSize(16, 16);

QColor ToQColor(COLORREF color)
{
    return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

const CVPenData &LocalPen()
{
    return g_pLocalPlayer->m_pen;
}

} // namespace

CVColorPushButton::CVColorPushButton(QWidget *parent) : QPushButton(parent)
{
    // Flat, with the thin dark edge a flat button has, so that a white or
    // grey colour still shows where the button is.
    setFlat(true);
    setStyleSheet(QStringLiteral("QPushButton { border: 1px solid palette(shadow); padding: 0px; }"
                                 "QPushButton:pressed { border: 2px solid palette(shadow); }"
                                 "QPushButton:disabled { border: 1px solid palette(mid); }"));
    setIconSize(kBitmapSize);
    setFocusPolicy(Qt::TabFocus);
}

void CVColorPushButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QPushButton::mouseDoubleClickEvent(event);
}

CVClrBox::CVClrBox(QWidget *owner)
    : CExpandingDialog(IDD_COLOR_BOX, owner, IDC_CLR_FRAME, IDC_CLR_TOGGLE, QStringLiteral(">"),
                       QStringLiteral("<"), TRUE)
{
    // A tool window of its owner: it stays above the main window and has a
    // caption but no window menu.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Shown before the main window has a native window, it would otherwise
    // count as a main window of its own and keep the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("ﾍﾟﾝﾂｰﾙﾎﾞｯｸｽ"));
    QFont boxFont;
    boxFont.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
    boxFont.setPointSize(9);
    setFont(boxFont);
    CreateControls();
    setFixedSize(kFullSize);
}

CVClrBox::~CVClrBox()
{
    if (!g_pAppState)
        return;
    for (int i = 0; i < kSampleCount; ++i)
        g_pAppState->m_sampleColors[i] = m_sampleButtons[i].m_color;
}

void CVClrBox::CreateControls()
{
    auto *marker = new QFrame(this);
    marker->setFrameStyle(QFrame::Box | QFrame::Sunken);
    marker->setGeometry(kMarkerRect);
    SetControlId(marker, IDC_CLR_FRAME);

    auto *primary = new CVColorPushButton(this);
    primary->setGeometry(kPrimaryRect);
    auto *secondary = new CVColorPushButton(this);
    secondary->setGeometry(kSecondaryRect);

    const char *const names[3] = {"R", "G", "B"};
    const UINT ids[3] = {IDC_CLR_RED, IDC_CLR_GREEN, IDC_CLR_BLUE};
    QSlider **sliders[3] = {&m_redSlider, &m_greenSlider, &m_blueSlider};
    for (int i = 0; i < 3; ++i) {
        const int top = 8 + 17 * i;
        auto *label = new QLabel(QString::fromLatin1(names[i]), this);
        label->setGeometry(kLabelLeft, top, 10, 16);
        *sliders[i] = MakeSlider(ids[i], QRect(kSliderLeft, top, kSliderWidth, 16));
    }

    m_sizeLabel = new QLabel(this);
    m_sizeLabel->setAlignment(Qt::AlignCenter);
    m_sizeLabel->setGeometry(kSizeLabelRect);
    SetControlId(m_sizeLabel, IDC_CLR_WIDTH_LABEL);
    m_sizeSlider =
        MakeSlider(IDC_CLR_WIDTH, QRect(kLabelLeft, 60, kSliderLeft + kSliderWidth - kLabelLeft, 16));

    // The toggle is registered before the box connects its own handlers, so
    // that the expanding and collapsing has happened when they run.
    auto *toggle = new QPushButton(QStringLiteral(">"), this);
    toggle->setCheckable(true);
    toggle->setGeometry(kToggleRect);
    SetControlId(toggle, IDC_CLR_TOGGLE);
    m_toggle = toggle;

    PrepareButton(m_colorButtons[0], IDC_CLR_PRIMARY, primary, 0);
    PrepareButton(m_colorButtons[1], IDC_CLR_SECONDARY, secondary, 0);
    connect(primary, &QPushButton::clicked, this, &CVClrBox::OnPrimary);
    connect(secondary, &QPushButton::clicked, this, &CVClrBox::OnSecondary);
    connect(primary, &CVColorPushButton::doubleClicked, this, &CVClrBox::OnStoreSample);
    connect(secondary, &CVColorPushButton::doubleClicked, this, &CVClrBox::OnStoreSample);

    for (int i = 0; i < kSampleCount; ++i) {
        auto *sample = new CVColorPushButton(this);
        sample->setGeometry(kSampleLeft + (i % 4) * kSampleSize.width(),
                            kSampleTop + (i / 4) * kSampleSize.height(), kSampleSize.width(),
                            kSampleSize.height());
        // Taken now, not on the first show: the box hands the samples back
        // when it goes, shown or not.
        PrepareButton(m_sampleButtons[i], IDC_CLR_SAMPLE_FIRST + i, sample,
                      g_pAppState ? g_pAppState->m_sampleColors[i] : 0);
        connect(sample, &QPushButton::clicked, this, [this, i] { OnSampleClicked(i); });
        connect(sample, &CVColorPushButton::doubleClicked, this, [this, i] { OnSampleDoubleClicked(i); });
    }
}

QSlider *CVClrBox::MakeSlider(UINT id, const QRect &where)
{
    auto *slider = new QSlider(Qt::Horizontal, this);
    slider->setTickPosition(QSlider::NoTicks);
    slider->setGeometry(where);
    SetControlId(slider, id);
    // A drag changes the pen as it goes; the record goes out once, when the
    // handle is let go. A step by key or page click is a whole movement.
    connect(slider, &QSlider::valueChanged, this, [this, slider] { OnSliderMoved(!slider->isSliderDown()); });
    connect(slider, &QSlider::sliderReleased, this, [this] { OnSliderMoved(TRUE); });
    return slider;
}

void CVClrBox::PrepareButton(ColorButton &button, UINT id, CVColorPushButton *widget, COLORREF color)
{
    button.m_nId = id;
    button.m_button = widget;
    button.m_bitmap = QPixmap(kBitmapSize);
    SetControlId(widget, id);
    PaintButton(button, color);
}

BOOL CVClrBox::OnInitDialog()
{
    CExpandingDialog::OnInitDialog();

    for (QSlider *slider : {m_redSlider, m_greenSlider, m_blueSlider}) {
        const QSignalBlocker quiet(slider);
        slider->setRange(0, 255);
    }
    {
        const QSignalBlocker quiet(m_sizeSlider);
        m_sizeSlider->setRange(1, g_pAppState ? g_pAppState->m_nMaxPenSize : 1);
    }

    const CVPenData &pen = LocalPen();
    PaintButton(m_colorButtons[0], pen.lopnColor);
    PaintButton(m_colorButtons[1], pen.m_crSecondary);
    SetColor(pen.lopnColor, FALSE, -1);
    // The sliders start on the primary colour, so that moving one of them
    // keeps the other two components.
    ShowInSliders(pen.lopnColor);

    vstyle::ChangeLocalPen([](CVPenData &local) { local.lopnWidth.x = 1; });
    m_strSize = QStringLiteral("1");
    UpdateControls();
    return TRUE;
}

void CVClrBox::ReadControls()
{
    m_bExpandedCheck = m_toggle->isChecked();
}

void CVClrBox::UpdateControls()
{
    m_sizeLabel->setText(m_strSize);
}

void CVClrBox::PaintButton(ColorButton &button, COLORREF color)
{
    button.m_bitmap.fill(ToQColor(color));
    button.m_button->setIcon(QIcon(button.m_bitmap));
    button.m_color = color;
}

void CVClrBox::ShowInSliders(COLORREF color)
{
    const int parts[3] = {int(GetRValue(color)), int(GetGValue(color)), int(GetBValue(color))};
    QSlider *sliders[3] = {m_redSlider, m_greenSlider, m_blueSlider};
    for (int i = 0; i < 3; ++i) {
        // Placing a slider is not a movement by the user.
        const QSignalBlocker quiet(sliders[i]);
        sliders[i]->setValue(parts[i]);
    }
    PaintButton(m_colorButtons[m_nCurrent], color);
}

void CVClrBox::SetColor(COLORREF color, BOOL notify, int width)
{
    vstyle::ChangeLocalPen([&](CVPenData &pen) {
        if (m_nCurrent == 0) {
            pen.lopnColor = color;
            return;
        }
        pen.m_crSecondary = color;
        // Everyone shares one secondary colour: a finished change applies to
        // every record before the local one goes out.
        if (notify && g_pAppState)
            g_pAppState->ForEachPlayer(TRUE,
                                       [color](CVPlayer *player) { player->m_pen.m_crSecondary = color; });
    });
    SetWidth(notify, width);
}

void CVClrBox::SetWidth(BOOL notify, int width)
{
    if (width != -1) {
        vstyle::ChangeLocalPen([width](CVPenData &pen) { pen.lopnWidth.x = width; });
        m_strSize = QString::number(width);
    }
    if (notify)
        NotifyPenChanged();
    UpdateControls();
}

void CVClrBox::RefreshFromPen()
{
    const CVPenData &pen = LocalPen();
    PaintButton(m_colorButtons[0], pen.lopnColor);
    PaintButton(m_colorButtons[1], pen.m_crSecondary);
    ShowInSliders(m_nCurrent == 0 ? pen.lopnColor : pen.m_crSecondary);
    {
        const QSignalBlocker quiet(m_sizeSlider);
        m_sizeSlider->setValue(pen.lopnWidth.x);
    }
    UpdateControls();
}

void CVClrBox::OnPrimary()
{
    m_nCurrent = 0;
    ShowInSliders(m_colorButtons[0].m_color);
}

void CVClrBox::OnSecondary()
{
    m_nCurrent = 1;
    ShowInSliders(m_colorButtons[1].m_color);
}

void CVClrBox::OnSliderMoved(BOOL finished)
{
    ReadControls();
    const COLORREF color = RGB(m_redSlider->value(), m_greenSlider->value(), m_blueSlider->value());
    SetColor(color, finished, m_sizeSlider->value());
    PaintButton(m_colorButtons[m_nCurrent], color);
}

void CVClrBox::OnSampleClicked(int index)
{
    m_nSelectedSample = index;
}

void CVClrBox::OnSampleDoubleClicked(int index)
{
    ReadControls();
    if (m_bExpandedCheck) {
        SetColor(m_sampleButtons[index].m_color, TRUE, -1);
        PaintButton(m_colorButtons[m_nCurrent], m_sampleButtons[index].m_color);
    }
    ShowInSliders(m_colorButtons[m_nCurrent].m_color);
}

void CVClrBox::OnStoreSample()
{
    ReadControls();
    if (m_bExpandedCheck)
        PaintButton(m_sampleButtons[m_nSelectedSample], m_colorButtons[m_nCurrent].m_color);
}

void CVClrBox::NotifyPenChanged()
{
    vstyle::SendPenData(m_pSink);
}
