/*
 * Edits the tracker's font, size, colour and auto-hide time, the window title, the tool bar flag
 * and the desktop control choice. The constructor copies the settings from g_pAppState to members,
 * OnInitDialog shows them and connects the handlers, and OnApply writes them back. Font and size
 * go into m_strFace and m_nPoints as they are picked, and a new font refills the size list; the
 * other widgets are read in OnApply. Validate has to pass before OnApply, which does not check the
 * auto-hide text itself.
 */
#include "settings/SettingsSheetWndPage.h"

#include "resources/Resource.h"
#include "settings/AppState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CVWndPage::CVWndPage(QWidget *parent) : CVPropertyPageEx(IDD_WND_PAGE, QStringLiteral("ｳｨﾝﾄﾞｳ"), parent)
{
    if (g_pAppState != nullptr) {
        m_strFace = g_pAppState->m_strTrackerFont;
        m_nPoints = g_pAppState->m_nTrackerSize;
        // Cast directly, a stored -1 would become 4294967295, which Validate refuses; max makes it
        // 0 first.
        m_nAutoHide = static_cast<unsigned>(std::max(g_pAppState->m_nAutoHideTime, 0));
        m_strTitle = g_pAppState->m_strTitlePrefix;
        m_bSaveBars = g_pAppState->m_bSaveBarState;
        m_bUserColor = g_pAppState->m_bTrackerUserColor;
        m_nDesktopControl = g_pAppState->m_nDesktopControl;
    }

    auto *tracker = new QGroupBox(QStringLiteral("ﾄﾞﾛ－ﾄﾗｯｶ－"), this);
    m_cbFace = Register(new QComboBox(tracker), IDC_SET_FACE);
    m_cbSize = Register(new QComboBox(tracker), IDC_SET_SIZE);
    m_checkUserColor = Register(new QCheckBox(QStringLiteral("ﾕｰｻﾞｶﾗｰを使用"), tracker), IDC_SET_USERCOLOR);
    m_editAutoHide = Register(new QLineEdit(tracker), IDC_SET_AUTOHIDE);
    m_editAutoHide->setMaximumWidth(48);
    m_cbFace->setMinimumContentsLength(14);
    m_cbFace->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cbSize->setMinimumContentsLength(3);

    auto *grid = new QGridLayout(tracker);
    grid->addWidget(new QLabel(QStringLiteral("ﾌｫﾝﾄ"), tracker), 0, 0);
    grid->addWidget(m_cbFace, 0, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("ｻｲｽﾞ"), tracker), 1, 0);
    grid->addWidget(m_cbSize, 1, 1);
    grid->addWidget(m_checkUserColor, 1, 2, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("ｵ－ﾄﾊｲﾄﾞ"), tracker), 2, 0);
    grid->addWidget(m_editAutoHide, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("sec"), tracker), 2, 2);
    grid->setColumnStretch(3, 1);

    m_editTitle = Register(new QLineEdit(this), IDC_SET_TITLE);
    m_checkSaveBars = Register(new QCheckBox(QStringLiteral("ﾂｰﾙﾊﾞｰ状態保存"), this), IDC_SET_SAVEBARS);
    m_cbDesktop = Register(new QComboBox(this), IDC_SET_DESKTOP);
    // In the order of DesktopControl.
    m_cbDesktop->addItem(QStringLiteral("everyone"), kDesktopEveryone);
    m_cbDesktop->addItem(QStringLiteral("the host only"), kDesktopHostOnly);
    m_cbDesktop->addItem(QStringLiteral("nobody"), kDesktopNobody);
    m_cbDesktop->setToolTip(QStringLiteral("Participants can move and resize your window and glide your mouse "
                                           "cursor. Commands from anyone else are ignored."));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tracker);
    layout->addWidget(new QLabel(QStringLiteral("ｳｨﾝﾄﾞｳﾀｲﾄﾙﾊﾞ－"), this));
    layout->addWidget(m_editTitle);
    layout->addWidget(m_checkSaveBars);
    layout->addWidget(new QLabel(QStringLiteral("Who may move my window and glide my cursor"), this));
    layout->addWidget(m_cbDesktop);
    layout->addStretch(1);
}

void CVWndPage::FillFaceList()
{
    QStringList faces;
    for (const QString &family : QFontDatabase::families()) {
        // Vertical-writing faces are of no use for a horizontal tracker.
        if (family.startsWith(QLatin1Char('@')) || faces.contains(family))
            continue;
        faces.append(family);
    }
    // Ignoring case still puts a name before longer ones that begin with it, "DejaVu Sans" before
    // "DejaVu Sans Mono", so the prefix search in OnInitDialog meets the exact name first.
    faces.sort(Qt::CaseInsensitive);
    m_cbFace->addItems(faces);
}

QList<int> CVWndPage::SizesOf(const QString &face)
{
    QList<int> sizes;
    if (face.isEmpty())
        return sizes;
    // A face this system lacks is drawn by a scalable stand-in.
    if (!QFontDatabase::families().contains(face) || QFontDatabase::isScalable(face)) {
        for (int size : kStandardSizes)
            sizes.append(size);
        return sizes;
    }
    // A bitmap face offers the standard sizes it was drawn at.
    const QList<int> drawn = QFontDatabase::pointSizes(face);
    // Other sizes are dropped: a face drawn at 8, 13 and 16 gives 8 and 16. If none is left,
    // FillSizeList offers kFallbackSize.
    for (int size : kStandardSizes)
        if (drawn.contains(size))
            sizes.append(size);
    return sizes;
}

void CVWndPage::FillSizeList(const QString &face)
{
    const int index = m_cbSize->currentIndex();
    // Read before clear() drops the items; -1 means nothing was selected, as in the first call
    // from OnInitDialog, where SelectSize chooses afterwards.
    const int remembered = index >= 0 ? m_cbSize->itemData(index).toInt() : -1;
    m_cbSize->clear();
    if (face.isEmpty())
        return;
    QList<int> sizes = SizesOf(face);
    if (sizes.isEmpty())
        sizes.append(kFallbackSize);
    for (int size : sizes)
        m_cbSize->addItem(QString::number(size), size);
    // QComboBox selects the first item added to an empty list, and this undoes it. If the new face
    // lacks the remembered size, the box stays blank and m_nPoints unchanged: going from 72 to a
    // face with 8 and 16, m_nPoints is 72 until a size is picked.
    m_cbSize->setCurrentIndex(-1);
    if (remembered >= 0) {
        const int found = m_cbSize->findData(remembered);
        if (found >= 0) {
            m_cbSize->setCurrentIndex(found);
            m_nPoints = remembered;
        }
    }
}

void CVWndPage::SelectSize(int points)
{
    m_cbSize->setCurrentIndex(m_cbSize->findData(points));
}

void CVWndPage::OnInitDialog()
{
    FillFaceList();
    int face = -1;
    for (int i = 0; i < m_cbFace->count() && !m_strFace.isEmpty(); ++i) {
        // A stored "DejaVu Sans" also matches an installed "DejaVu Sans Mono" when the exact name
        // is missing. Only the shown row is affected: m_strFace keeps the stored name until the
        // user picks a face.
        if (m_cbFace->itemText(i).startsWith(m_strFace, Qt::CaseInsensitive)) {
            face = i;
            break;
        }
    }
    // addItems has selected row 0; -1 empties the box again, and the placeholder shows only then.
    m_cbFace->setCurrentIndex(face);
    if (face < 0 && !m_strFace.isEmpty())
        m_cbFace->setPlaceholderText(m_strFace); // a face this system lacks, shown as it is
    FillSizeList(m_strFace);
    SelectSize(m_nPoints);

    m_editAutoHide->setText(QString::number(m_nAutoHide));
    m_editTitle->setText(m_strTitle);
    m_checkSaveBars->setChecked(m_bSaveBars);
    m_checkUserColor->setChecked(m_bUserColor);
    // findData looks for the stored value and gives -1 when no row carries it; that becomes row 0,
    // so OnApply has a selected row to read.
    m_cbDesktop->setCurrentIndex(std::max(0, m_cbDesktop->findData(m_nDesktopControl)));

    // activated, textEdited and clicked answer the user and not setCurrentIndex, setText or
    // setChecked, so filling the widgets or refilling the size list raises no flag.
    connect(m_cbDesktop, &QComboBox::activated, this, [this] { m_nChanged |= CHANGED_OTHER; });
    connect(m_cbFace, &QComboBox::activated, this, [this](int index) {
        m_strFace = m_cbFace->itemText(index);
        m_nChanged |= CHANGED_WINDOW;
        FillSizeList(m_strFace);
    });
    connect(m_cbSize, &QComboBox::activated, this, [this](int index) {
        m_nPoints = m_cbSize->itemData(index).toInt();
        m_nChanged |= CHANGED_WINDOW;
    });
    for (QLineEdit *edit : {m_editAutoHide, m_editTitle})
        connect(edit, &QLineEdit::textEdited, this, [this] { m_nChanged |= CHANGED_WINDOW; });
    connect(m_checkUserColor, &QCheckBox::clicked, this, [this] { m_nChanged |= CHANGED_WINDOW; });
    connect(m_checkSaveBars, &QCheckBox::clicked, this, [this] { m_nChanged |= CHANGED_OTHER; });
}

BOOL CVWndPage::Validate(QString &error, QWidget *&focus)
{
    bool ok = false;
    const uint value = m_editAutoHide->text().trimmed().toUInt(&ok);
    // toUInt fails on an empty text, a negative number like -5 or a fraction like 3.5; 99 passes
    // and 100 does not. error and focus are set only on refusal.
    if (!ok || value > kMaxAutoHide) {
        error = QStringLiteral("Please enter an integer between 0 and %1.").arg(kMaxAutoHide);
        focus = m_editAutoHide;
        return FALSE;
    }
    return TRUE;
}

void CVWndPage::OnApply()
{
    // toUInt gives 0 for text it cannot read, so without Validate a typing error would be stored
    // as 0.
    m_nAutoHide = m_editAutoHide->text().trimmed().toUInt();
    m_strTitle = m_editTitle->text();
    m_bSaveBars = m_checkSaveBars->isChecked();
    m_bUserColor = m_checkUserColor->isChecked();
    m_nDesktopControl = m_cbDesktop->currentData().toInt();
    if (g_pAppState == nullptr)
        return;
    g_pAppState->m_nDesktopControl = m_nDesktopControl;
    g_pAppState->m_strTrackerFont = m_strFace;
    g_pAppState->m_nTrackerSize = m_nPoints;
    g_pAppState->m_nAutoHideTime = static_cast<int>(m_nAutoHide);
    g_pAppState->m_strTitlePrefix = m_strTitle;
    g_pAppState->m_bSaveBarState = m_bSaveBars;
    g_pAppState->m_bTrackerUserColor = m_bUserColor;
}
