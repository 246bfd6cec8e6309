#pragma once

// The pattern bitmaps a pattern pen stamps with (16 x 16 each), numbered in
// the order they were added. Whoever holds a canvas is handed its set; the
// set never changes once made, so every canvas of one program shares it.

#include "platform/Dib.h"

#include <QString>

#include <memory>
#include <vector>

class CPatternSet
{
public:
    static constexpr int kPatternSize = 16;

    // The ".bmp" files of `folder` in name order; files that do not load as
    // a 16 x 16 bitmap are left out, and a missing folder gives no patterns.
    static std::shared_ptr<const CPatternSet> Load(const QString &folder);
    // The "patterns" folder beside the running program.
    static std::shared_ptr<const CPatternSet> LoadBesideProgram();

    // Keeps the file only when it loads and is 16 x 16; null otherwise.
    const CDib *Add(const QString &path);
    // Null for a number the set does not hold.
    const CDib *Get(int index) const;
    int Count() const { return static_cast<int>(m_patterns.size()); }

private:
    std::vector<std::unique_ptr<CDib>> m_patterns;
};
