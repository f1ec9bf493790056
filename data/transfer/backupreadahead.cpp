// The read-ahead files a copy reads from (backup_p.h): a VFS of SQLite's that wraps the
// system's, its files a page cache of one large read.
#include "data/transfer/backup_p.h"

#include <algorithm>
#include <cstring>
#include <sqlite3.h>

namespace data::backups::readahead {
namespace {

constexpr int kReadAhead = 1 << 20;

struct File {
    sqlite3_file base;
    sqlite3_file* real; // the system's file, allocated right after this one
    char* buffer;       // main database files only
    sqlite3_int64 at;
    int length;
    sqlite3_int64 next; // where the last read ended
};

sqlite3_vfs* g_system = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

File* of(sqlite3_file* f)
{
    return reinterpret_cast<File*>(f);
}
const sqlite3_io_methods* real(sqlite3_file* f)
{
    return of(f)->real->pMethods;
}

int close(sqlite3_file* f)
{
    const int rc = real(f)->xClose(of(f)->real);
    sqlite3_free(of(f)->buffer);
    return rc;
}

int read(sqlite3_file* f, void* out, int n, sqlite3_int64 offset)
{
    File* file = of(f);
    const auto holds = [&] { return offset >= file->at && offset + n <= file->at + file->length; };
    const bool inOrder = offset == file->next;
    file->next = offset + n;
    if (file->buffer && !holds() && inOrder && n < kReadAhead) {
        file->length = 0;
        sqlite3_int64 size = 0;
        if (real(f)->xFileSize(file->real, &size) == SQLITE_OK && size - offset >= n) {
            const int length = int(std::min<sqlite3_int64>(kReadAhead, size - offset));
            if (real(f)->xRead(file->real, file->buffer, length, offset) == SQLITE_OK) {
                file->at = offset;
                file->length = length;
            }
        }
    }
    if (file->buffer && holds()) {
        std::memcpy(out, file->buffer + (offset - file->at), size_t(n));
        return SQLITE_OK;
    }
    return real(f)->xRead(file->real, out, n, offset); // past the end, or its error said as SQLite says it
}

int write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset)
{
    of(f)->length = 0;
    return real(f)->xWrite(of(f)->real, data, n, offset);
}
int truncate(sqlite3_file* f, sqlite3_int64 size)
{
    of(f)->length = 0;
    return real(f)->xTruncate(of(f)->real, size);
}
int lock(sqlite3_file* f, int level)
{
    of(f)->length = 0;
    return real(f)->xLock(of(f)->real, level);
}
int unlock(sqlite3_file* f, int level)
{
    of(f)->length = 0;
    return real(f)->xUnlock(of(f)->real, level);
}
int sync(sqlite3_file* f, int flags) { return real(f)->xSync(of(f)->real, flags); }
int fileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->xFileSize(of(f)->real, size); }
int checkReservedLock(sqlite3_file* f, int* out) { return real(f)->xCheckReservedLock(of(f)->real, out); }
int fileControl(sqlite3_file* f, int op, void* arg) { return real(f)->xFileControl(of(f)->real, op, arg); }
int sectorSize(sqlite3_file* f) { return real(f)->xSectorSize(of(f)->real); }
int deviceCharacteristics(sqlite3_file* f) { return real(f)->xDeviceCharacteristics(of(f)->real); }
int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    return real(f)->xShmMap(of(f)->real, region, size, extend, out);
}
// In WAL mode the file stays locked between transactions; each one starts and ends here.
int shmLock(sqlite3_file* f, int offset, int n, int flags)
{
    of(f)->length = 0;
    return real(f)->xShmLock(of(f)->real, offset, n, flags);
}
void shmBarrier(sqlite3_file* f) { real(f)->xShmBarrier(of(f)->real); }
int shmUnmap(sqlite3_file* f, int remove) { return real(f)->xShmUnmap(of(f)->real, remove); }
int fetch(sqlite3_file* f, sqlite3_int64 offset, int n, void** out) { return real(f)->xFetch(of(f)->real, offset, n, out); }
int unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) { return real(f)->xUnfetch(of(f)->real, offset, p); }

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    File* file = of(f);
    *file = File{};
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = g_system->xOpen(g_system, name, file->real, flags, outFlags);
    if (rc != SQLITE_OK)
        return rc; // f->pMethods stays null: SQLite closes nothing
    if (flags & SQLITE_OPEN_MAIN_DB) {
        file->buffer = static_cast<char*>(sqlite3_malloc(kReadAhead));
        if (!file->buffer) {
            file->real->pMethods->xClose(file->real);
            return SQLITE_NOMEM;
        }
    }
    f->pMethods = &g_methods;
    return SQLITE_OK;
}

} // namespace

const char* vfs()
{
    static const char* const name = [] {
        g_system = sqlite3_vfs_find(nullptr);
        g_vfs = *g_system;
        g_vfs.zName = "quorvel-readahead";
        g_vfs.szOsFile = int(sizeof(File)) + g_system->szOsFile;
        g_vfs.xOpen = &open;
        g_vfs.pNext = nullptr;
        g_methods = {3,        &close,       &read,        &write,    &truncate, &sync,    &fileSize,
                     &lock,    &unlock,      &checkReservedLock,      &fileControl,        &sectorSize,
                     &deviceCharacteristics, &shmMap,      &shmLock,  &shmBarrier,         &shmUnmap,
                     &fetch,   &unfetch};
        sqlite3_vfs_register(&g_vfs, 0);
        return g_vfs.zName;
    }();
    return name;
}

} // namespace data::backups::readahead
