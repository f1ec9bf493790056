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
// (password=... or sslpassword=..., or a URI with one). A string that cannot be read is
// quoted as shownConninfo shows it.
void checkLinkConninfo(const QString& conninfo);

// conninfo as a message may show it: every password "***", and nothing from the first part
// that cannot be read on ("…"), as a password's words may be there. problem, when given, gets
// why that part cannot be read (empty when none was found).
QString shownConninfo(const QString& conninfo, QString* problem = nullptr);

// A database server as every message names it, with its port: "office-pc:5433", "[::1]:5432",
// "/run/postgresql（埠號 5432）"; the database follows after a slash when given
// ("127.0.0.1:5434/quorvel").
QString serverShown(const QString& host, const QString& port, const QString& database = {});

// Writes a link file for conninfo (checked as above) at path, published whole (publishfile.h):
// over an existing file only when replace is true. Throws StoreError or PublishError.
void writeLinkFile(const QString& path, const QString& conninfo, bool replace);

} // namespace data
