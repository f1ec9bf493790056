// make-access-fixture EMPTY.mdb OUT.mdb [--employees N --months M]
// Test-only: copies an empty Access-made database and adds the legacy program's tables to it:
// the small committed fixture, or a large file for the benchmark when a size is given.
#include "accesswriter.h"

#include <QFile>
#include <QStringList>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    int employees = 0, months = 0;
    QStringList files;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--employees") && i + 1 < args.size())
            employees = args[++i].toInt();
        else if (args[i] == QLatin1String("--months") && i + 1 < args.size())
            months = args[++i].toInt();
        else
            files << args[i];
    }
    if (files.size() != 2) {
        std::fputs("usage: make-access-fixture EMPTY.mdb OUT.mdb [--employees N --months M]\n", stderr);
        return 2;
    }
    try {
        QFile::remove(files[1]);
        if (!QFile::copy(files[0], files[1]) || !QFile::setPermissions(files[1], QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther))
            throw std::runtime_error("cannot copy the empty database");
        testaccess::addTables(files[1], employees > 0 ? testaccess::generatedTables(employees, months > 0 ? months : 1)
                                                      : testaccess::legacyTables());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-access-fixture: %s\n", e.what());
        return 1;
    }
    return 0;
}
