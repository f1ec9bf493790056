#pragma once
// How quorvel-reports puts a file in place: written under a hidden temporary name in its
// target's folder and renamed into place only when every output is complete, so no failure
// leaves half a file; Ctrl+C, kill or a closed terminal removes the temporary files too.
// Local to the program until one owner publishes files for every tool.
#include <QString>

namespace reportfiles {

class PendingFile {
public:
    // Makes the temporary file (a hidden name in target's folder, or in the system's
    // temporary folder when target is empty: a print job's spool file). Throws
    // std::runtime_error naming the folder and the reason.
    explicit PendingFile(const QString& target);
    ~PendingFile(); // removes the temporary file unless it was published
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const QString& tempPath() const { return m_temp; }
    const QString& target() const { return m_target; }
    // Flushes the written file to disk; throws when it is missing or empty.
    void finish() const;
    // Renames it into place; refuses an existing target unless force.
    void publish(bool force);

private:
    QString m_target;
    QString m_temp;
    int m_slot = -1;
};

// The message for an errno value, in words a clerk can act on.
QString errnoText(int err);

} // namespace reportfiles
