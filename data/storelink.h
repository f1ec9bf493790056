#pragma once
// A link file: a small text file in place of pexlyacc.mdb that names the office's database
// server. Its first line is exactly kLinkFirstLine, its second a libpq connection string
// ("host=... dbname=... user=..."). It never holds a password: those belong in ~/.pgpass or a
// libpq service file, where PostgreSQL's own tools look for them.
#include <QString>
#include <optional>

namespace data {

inline constexpr char kLinkFirstLine[] = "Quorvel PostgreSQL link 1";

// The connection string of the link file at path; nullopt when the file is no link file (or
// cannot be read: the store's own checks say why). A link file that is malformed (no
// connection string, one libpq cannot read) or holds a password is refused with StoreError.
std::optional<QString> readLinkFile(const QString& path);

// Throws StoreError when conninfo cannot be read by libpq, is empty, or holds a password
// (password=..., or a URI with one).
void checkLinkConninfo(const QString& conninfo);

// Writes a link file for conninfo (checked as above) at path, published whole (publishfile.h):
// over an existing file only when replace is true. Throws StoreError or PublishError.
void writeLinkFile(const QString& path, const QString& conninfo, bool replace);

} // namespace data
