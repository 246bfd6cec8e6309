#pragma once

// The pen-style tool bar: a list of line styles and patterns (pen mode) or
// of fill styles (brush mode), then the buttons erase, fill, pen mode, brush
// mode and mask. A choice in the list is handed on as the style command; the
// main window then changes the local pen.

#include "platform/WinTypes.h"

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QToolBar>

#include <functional>
#include <map>

class CPatternSet;
class CVPenData;
class QComboBox;
class QMainWindow;

class CVToolBar : public QToolBar
{
    Q_OBJECT

public:
    // The names the list shows, each entry's value being its position: line
    // styles are the pen style codes, fill style p > 0 is hatch code p - 1.
    static const QStringList &LineStyleNames();
    static const QStringList &FillStyleNames();
    // Value of a pattern entry: kPatternStyleBase + the pattern's number.
    static QString PatternEntryText(int pattern);

    explicit CVToolBar(QWidget *parent = nullptr);
    ~CVToolBar() override;

    // Builds the bar inside `parent` under the bar id `id` with a style list
    // `comboWidth` pixels wide. The buttons show the commands' shared
    // actions when `commandAction` yields them (the main window's), else the
    // bar's own. FALSE when the bar cannot be built.
    BOOL CreateBar(QMainWindow *parent, UINT id, int comboWidth,
                   const std::function<QAction *(UINT)> &commandAction = {});
    // Gives each of the pattern bitmaps (none for null) its picture in the
    // list; the index of a picture is the pattern's number.
    void ShowPatterns(const CPatternSet *patterns);
    // Fills the list for the pen's mode and selects the pen's current style.
    void FillStyles(const CVPenData &pen);
    // The value of the selected entry, -2 when nothing is selected.
    int GetSelectedValue() const;

    QComboBox *StyleCombo() const { return m_styleCombo; }
    // The button's action of a command id, or null.
    QAction *CommandAction(UINT id) const;
    int PatternCount() const { return m_nPatternCount; }
    int StyleImage() const { return m_nStyleImage; }

signals:
    // The user chose an entry of the list (the style command, 399). Delivered
    // through the event loop, after the list has finished its own handling.
    void styleCommand();

private:
    void OnStyleSelChange();
    QAction *MakeOwnAction(UINT id);
    void AddEntry(const QString &text, int value, int image);

    QFont m_comboFont;
    QList<QPixmap> m_styleImages;
    int m_nStyleImage = -1;
    int m_nPatternCount = 0;
    QComboBox *m_styleCombo = nullptr;
    std::map<UINT, QAction *> m_commandActions;
};
