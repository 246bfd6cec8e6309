#pragma once

// The text tool's small dialog: the text to place on the canvas (at most 50
// bytes), whether to remember it in the canvas menu, and the font face and
// point size of the participant's canvas text.

#include "platform/WinTypes.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;

class CStringDlg : public QDialog
{
    Q_OBJECT

public:
    // Longest text in bytes (UTF-8): what the canvas text message carries.
    static constexpr int kMaxTextBytes = 50;
    // The point sizes offered, in this order.
    static constexpr int kSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
    // Offered when a face yields no sizes.
    static constexpr int kFallbackSize = 14;

    // x, y: screen position of the dialog's top-left corner.
    CStringDlg(int x, int y, const QString &face, int size, QWidget *parent = nullptr);

    // Shows the dialog modally: QDialog::Accepted or QDialog::Rejected. After
    // Accepted the caller reads m_strText, m_bRemember, m_bFontChanged,
    // m_strFace and m_nSize.
    int DoModal();

    // Refills the size list for `face`, keeping the selected size if the new
    // list has it.
    void FillSizes(const QString &face);
    void OnSelChangeFace();
    void OnSelChangeSize();

    int m_nPosX;
    int m_nPosY;
    QComboBox *m_cbSize = nullptr;
    QComboBox *m_cbFace = nullptr;
    BOOL m_bRemember = TRUE;
    QString m_strText;
    BOOL m_bFontChanged = FALSE;
    QString m_strFace;
    int m_nSize;

    QLineEdit *m_editText = nullptr;
    QCheckBox *m_checkRemember = nullptr;

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void OnInitDialog();
    // Adds every installed font family to the face list.
    void FillFaces();
    // The table sizes that fit the face, or none for a face this machine
    // does not have.
    static QList<int> SizesForFace(const QString &face);
};
