#pragma once
// The Access reader in a child process: libmdb reads the file there, with its memory bounded and
// a clock on its silence, and sends the stored bytes of every field through a pipe. A crash, a
// loop or a damaged stream becomes one line naming the file here, never a crash of the importer.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <sys/types.h>

namespace dbtool::access {

// What the child sends, one tag byte each.
enum Tag : char {
    TagHello = 'H',    // jet version, the user tables' names
    TagTable = 'T',    // name, stored row count, columns
    TagRow = 'R',      // each field: length (or kNull) and stored bytes
    TagTableEnd = 'E',
    TagError = 'X',    // libmdb's failure, in words
    TagDamagedColumn = 'C', // table, column, a ColumnFault, the other column it meets (or empty)
    TagDone = 'D',
};
constexpr std::uint32_t kNull = 0xffffffffu;

// The importer's end of the reader: the child, the pipe and a clock for a hung reader.
// Kills and reaps the child on every path. Every read that finds the stream broken, a field of
// impossible length or the reader silent too long throws the damaged-file line.
class ReaderProcess {
public:
    ReaderProcess(const QString& file, int stallTimeoutMs);
    ~ReaderProcess();
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    char u8()
    {
        char c;
        read(&c, 1);
        return c;
    }
    std::uint32_t u32()
    {
        std::uint32_t v;
        read(&v, 4);
        return v;
    }
    // A length-prefixed field; false for a null one.
    bool field(QByteArray& into);
    QByteArray text()
    {
        QByteArray b;
        if (!field(b))
            damaged();
        return b;
    }

    // The reader finished: wait for its exit.
    void finish();

    [[noreturn]] void damaged(const QString& why = {}) const;

private:
    void read(void* into, std::size_t n);

    QString m_file;
    qint64 m_size;
    int m_stallMs;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::array<char, 1 << 16> m_buf{};
    std::size_t m_pos = 0, m_end = 0;
};

} // namespace dbtool::access
