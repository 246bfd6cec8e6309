/*
 * Turns fixture names into full paths, reads and writes whole files in binary so that no line
 * ending is changed, and gives a test a scratch folder of its own.
 */
#pragma once

// Small helpers shared by the foundation tests.

#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>

inline std::string FixturePath(const std::string &name)
{
    return std::string(PALVANE_FIXTURE_DIR) + "/" + name;
}
inline std::string BitmapFixture(const std::string &name)
{
    return FixturePath("bitmaps/" + name);
}

inline std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A temporary folder, as a std::string path ending with "/".
class TempFolder
{
public:
    std::string Path() const { return m_dir.path().toStdString() + "/"; }
    std::string File(const std::string &name) const { return Path() + name; }

private:
    // Deletes the folder and its contents when destroyed, so a TempFolder must outlive the use of
    // its paths.
    QTemporaryDir m_dir;
};
