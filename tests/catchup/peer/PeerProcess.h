#pragma once

// A catchup_peer process (one participant of a session, driven line by
// line) as the tests and the benchmark start it: its own program folder,
// commands written to it, answers waited for by their first word. `bind`,
// when given, is the participant's own address where it differs from the
// one it joins (a relay's); `environment` is the program's.

#include "support/LineProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

class PeerProcess : public LineProcess
{
public:
    PeerProcess(const QString &name, const std::string &target, const std::string &bind = {},
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_dir.setAutoRemove(true);
        // The program's pattern bitmaps, as beside an installed program:
        // the folder is the participant's program folder.
        QFile::link(QStringLiteral(PALVANE_PROGRAM_DIR "/patterns"), m_dir.filePath(QStringLiteral("patterns")));
        QStringList arguments{m_dir.path(), name, QString::fromStdString(target)};
        if (!bind.empty())
            arguments << QString::fromStdString(bind);
        Start(QStringLiteral(CATCHUP_PEER), arguments, environment, "quit");
    }
    ~PeerProcess() override { Stop(); }

private:
    QTemporaryDir m_dir;
};

// A peer's answer to `state`.
struct StateLine {
    bool catching = true;
    std::string hash;
    int players = 0;
};

inline StateLine ParseState(const std::string &line)
{
    StateLine s;
    char hash[64] = {};
    int catching = 1;
    if (std::sscanf(line.c_str(), "state %d %63s %d", &catching, hash, &s.players) == 3) {
        s.catching = catching != 0;
        s.hash = hash;
    }
    return s;
}
