#pragma once

#include <QCoreApplication>
#include <QtTest>

#include <unistd.h>

#include <vector>

// main() of a test that captures the process's own standard streams into runtime.log: QtTest
// reports through a copy of the original standard output, which the log under test never
// captures, so a failure stays visible.
template <typename TestObject>
int exec_reporting_outside_the_log(int argc, char **argv)
{
    const int report_fd = ::dup(1);
    QByteArray report = "/proc/self/fd/" + QByteArray::number(report_fd) + ",txt";
    std::vector<char *> args(argv, argv + argc);
    char o[] = "-o";
    args.push_back(o);
    args.push_back(report.data());
    QCoreApplication app(argc, argv);
    TestObject t;
    return QTest::qExec(&t, int(args.size()), args.data());
}
