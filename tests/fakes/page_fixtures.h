/*
 * Loads a whole fixture file into a string; a file that cannot be opened gives an empty one.
 */
#pragma once

#include <QFile>
#include <QString>

#include <string>

// A dictionary page fixture from tests/data/dict_pages.
inline std::string dict_page_fixture(const QString &name)
{
    QFile file(QStringLiteral(CORVANE_TEST_DATA "/dict_pages/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}
