#include "controls/RangedMenu.h"

#include "platform/Profile.h"

#include <QAction>
#include <QMenu>

namespace
{
const char kCountKey[] = "Menu String Count";
std::string ContentKey(int number)
{
    return "Menu Content " + std::to_string(number);
}

// Marks the actions this class puts in a menu, so that CommandId answers
// only for them.
const char kIdProperty[] = "rangedMenuCommandId";

constexpr int kMaxLoaded = 1000;
} // namespace

CRangedMenu::CRangedMenu(std::uint16_t firstId, std::uint16_t lastId)
    : m_nFirstId(static_cast<std::int16_t>(firstId)), m_nLastId(static_cast<std::int16_t>(lastId))
{
}

void CRangedMenu::Add(const QString &s)
{
    // One string in, at most one out: a longer list loaded from the file
    // keeps its extra strings. Capacity() may be zero or negative for a
    // reversed range: such a list never grows.
    if (!m_strings.isEmpty() && m_strings.size() >= std::max(Capacity(), 1))
        m_strings.removeLast();
    m_strings.prepend(s);
}

bool CRangedMenu::GetString(std::uint16_t id, QString &s) const
{
    const std::int16_t signedId = static_cast<std::int16_t>(id);
    if (signedId < m_nFirstId || signedId > m_nLastId)
        return false;
    const int position = signedId - m_nFirstId;
    if (position >= m_strings.size())
        return false;
    s = m_strings.at(position);
    return true;
}

void CRangedMenu::AppendToMenu(QMenu *menu) const
{
    if (menu == nullptr)
        return;
    for (int i = 0; i < m_strings.size(); ++i) {
        // Plain text items: an "&" in a remembered string is not a mnemonic.
        QString text = m_strings.at(i);
        text.replace('&', "&&");
        QAction *action = menu->addAction(text);
        action->setData(m_nFirstId + i);
        action->setProperty(kIdProperty, true);
    }
}

int CRangedMenu::CommandId(const QAction *action)
{
    if (action == nullptr || !action->property(kIdProperty).toBool())
        return -1;
    return action->data().toInt();
}

void CRangedMenu::Load(const QString &section)
{
    Load(vplatform::AppProfile(), section);
}

void CRangedMenu::Save(const QString &section) const
{
    vplatform::Profile profile = vplatform::AppProfile();
    Save(profile, section);
}

void CRangedMenu::Load(const vplatform::Profile &profile, const QString &section)
{
    const std::string sectionName = section.toStdString();
    const int count = profile.ReadInt(sectionName, kCountKey, 0);
    // Saved oldest as 0, newest as count - 1: reading downwards restores
    // the newest-first order. More than the capacity is kept as it is, but a
    // count edited to millions must not stall the start: only the newest
    // kMaxLoaded are read. A count of zero or less is an empty list.
    if (count <= 0)
        return;
    const int lowest = count > kMaxLoaded ? count - kMaxLoaded : 0;
    for (int k = count - 1; k >= lowest; --k) {
        const std::string value = profile.ReadString(sectionName, ContentKey(k), "");
        if (!value.empty())
            m_strings.append(QString::fromStdString(value));
    }
}

void CRangedMenu::Save(vplatform::Profile &profile, const QString &section) const
{
    const int count = static_cast<int>(m_strings.size());
    std::vector<vplatform::Profile::Entry> entries;
    entries.emplace_back(kCountKey, std::to_string(count));
    for (int i = 0; i < count; ++i)
        entries.emplace_back(ContentKey(count - 1 - i), m_strings.at(i).toStdString());
    profile.WriteStrings(section.toStdString(), entries);
}
