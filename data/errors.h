#pragma once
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

// An error raised by the store itself (file missing, locked, refused write).
class StoreError : public DataError {
public:
    using DataError::DataError;
};

// The file is locked by another connection or program: the same step may succeed later.
class StoreBusyError : public StoreError {
public:
    using StoreError::StoreError;
};

// A save or delete whose row no longer holds what it was checked against: nothing was written.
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
