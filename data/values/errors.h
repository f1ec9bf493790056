#pragma once
// The errors the data layer raises, each carrying the text the user is shown. Nothing here
// shows a window or writes a log: the controls' error box shows what reaches it.
#include <QString>
#include <stdexcept>

namespace data {

// Every error of the data layer. The message is the text the user sees.
class DataError : public std::runtime_error {
public:
    explicit DataError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }
private:
    QString m_message;
};

// An error raised by the store itself (no Data Source, file missing, not a database, damaged,
// locked, read-only, disk full, refused write); the message names the file where there is one.
class StoreError : public DataError {
public:
    using DataError::DataError;
};

// The file is locked by another connection or program: the same step may succeed later.
class StoreBusyError : public StoreError {
public:
    using StoreError::StoreError;
};

// The database server does not answer (down, unreachable, or taking connections without a
// word): trying again at once would only wait as long again.
class ServerNoAnswerError : public StoreBusyError {
public:
    using StoreBusyError::StoreBusyError;
};

// A save or delete whose row no longer holds what it was checked against (changed or deleted
// elsewhere): nothing was written. The data set never lets it through: it reads the row again
// and raises a DataError of its own, or takes the delete of a row already gone as done.
class RowConflictError : public StoreError {
public:
    using StoreError::StoreError;
};

// Ends an operation that the user called off when asked; nothing was written and nothing is
// shown for it.
class Abort : public DataError {
public:
    Abort() : DataError(QString()) {}
};

} // namespace data
