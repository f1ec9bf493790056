// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The programs' window icon, the packaged one at every size quorvel_window_icon() compiled in.
#include <QDir>
#include <QIcon>

namespace quorvel {

inline QIcon windowIcon()
{
    QIcon icon;
    const QDir sizes(QStringLiteral(":/quorvel/icon"));
    for (const QString& name : sizes.entryList(QDir::Files))
        icon.addFile(sizes.filePath(name));
    return icon;
}

} // namespace quorvel
