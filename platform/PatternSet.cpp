/*
 * Builds a numbered list of bitmaps from a folder and hands it out as shared and const, so adding
 * ends once Load returns. A number is a position in the list.
 */
#include "platform/PatternSet.h"

#include "platform/FileList.h"
#include "platform/ProgramDir.h"

std::shared_ptr<const CPatternSet> CPatternSet::Load(const QString &folder)
{
    auto set = std::make_shared<CPatternSet>();
    // Add's result can be ignored: a rejected file takes up no number. If the second of three
    // files is rejected, the third gets number 1.
    for (const std::string &path : vplatform::ListFiles(folder.toStdString(), ".bmp"))
        set->Add(QString::fromStdString(path));
    return set;
}

std::shared_ptr<const CPatternSet> CPatternSet::LoadBesideProgram()
{
    QString folder = QString::fromStdString(vplatform::ProgramDir());
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return Load(folder + QStringLiteral("patterns"));
}

const CDib *CPatternSet::Add(const QString &path)
{
    auto dib = std::make_unique<CDib>();
    if (!dib->Load(path) || dib->Width() != kPatternSize || dib->Height() != kPatternSize)
        return nullptr;
    m_patterns.push_back(std::move(dib));
    return m_patterns.back().get();
}

const CDib *CPatternSet::Get(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return m_patterns[static_cast<std::size_t>(index)].get();
}
