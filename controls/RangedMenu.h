#pragma once

// A short most-recent-first list of remembered strings, offered as menu items
// with consecutive command ids and kept in the settings file under the keys
// "Menu String Count" and "Menu Content %d".

#include <QString>
#include <QStringList>

#include <cstdint>

class QAction;
class QMenu;

namespace vplatform
{
class Profile;
}

class CRangedMenu
{
public:
    // Items get the ids first..last; the list holds last - first + 1 strings.
    CRangedMenu(std::uint16_t firstId, std::uint16_t lastId);
    virtual ~CRangedMenu() = default;

    // Remembers `s` as the newest string, forgetting the oldest when full.
    // The same text twice gives two entries.
    void Add(const QString &s);
    // The string of command id `id`; false outside the range or past the list.
    bool GetString(std::uint16_t id, QString &s) const;
    // Appends one action per string, newest first; each action's data() is
    // its command id (see CommandId).
    void AppendToMenu(QMenu *menu) const;
    // The command id carried by an action AppendToMenu made; -1 for any other.
    static int CommandId(const QAction *action);

    // Reads and writes the list in the program's settings file.
    void Load(const QString &section);
    void Save(const QString &section) const;
    // The same with an explicit settings file.
    void Load(const vplatform::Profile &profile, const QString &section);
    void Save(vplatform::Profile &profile, const QString &section) const;

    int Count() const { return static_cast<int>(m_strings.size()); }
    int Capacity() const { return m_nLastId - m_nFirstId + 1; }

private:
    std::int16_t m_nFirstId;
    std::int16_t m_nLastId;
    QStringList m_strings; // newest first
};
