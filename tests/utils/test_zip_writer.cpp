/*
 * Writes an archive with ZipWriter, unpacks it through python_unzip and compares names, methods
 * and bytes. Each row supplies the middle one of three entries, along with the method the archive
 * should report for it, which may differ from the one requested.
 */
#include "fakes/zip_check.h"
#include "utils/zip_writer.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

class TestZipWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void entries_read_back_data();
    void entries_read_back();
};

void TestZipWriter::entries_read_back_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("deflate");
    QTest::addColumn<int>("method"); // what the archive should say

    QByteArray text;
    // 2000 repeats of 21 characters make 42000 very regular bytes, which deflate shrinks well.
    for (int i = 0; i < 2000; ++i)
        text += "The tide is turning. ";
    QByteArray noise(70000, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run. Random bytes do not compress, so this row
    // asks for deflate yet expects method 0.
    QRandomGenerator gen(17);
    for (char &c : noise)
        c = char(gen.bounded(256));

    QTest::newRow("text is deflated") << "collection.anki2" << text << true << 8;
    QTest::newRow("data that does not shrink is stored") << "0" << noise << true << 0;
    QTest::newRow("stored on request") << "media" << QByteArray("{\"0\": \"a.mp3\"}") << false << 0;
    // Deflating nothing could only add bytes, hence method 0 although deflate is requested.
    QTest::newRow("empty entry") << "empty" << QByteArray() << true << 0;
    QTest::newRow("UTF-8 name in a folder") << QStringLiteral("生词/卡片.txt") << text.left(300) << true << 8;
}

void TestZipWriter::entries_read_back()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, data);
    QFETCH(bool, deflate);
    QFETCH(int, method);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.zip"));
    {
        // The inner scope closes the file, flushing its buffer, before python_unzip opens the
        // path. zip is declared after f and so is destroyed first, while its device still exists.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        ZipWriter zip(&f);
        // An entry before and after, so offsets and the directory are checked past the first.
        zip.add(QStringLiteral("first.txt"), "first entry");
        zip.add(name, data, deflate ? ZipWriter::Method::Deflated : ZipWriter::Method::Stored);
        zip.add(QStringLiteral("last.txt"), QByteArray(5000, 'z'));
        zip.finish();
    }
    QString error;
    const QStringList entries = python_unzip(path, dir.filePath(QStringLiteral("x")), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Entries come back in the order added, as name, space, method: the noise row, named "0",
    // gives "0 0". last.txt names no method in its add() call and is still expected deflated.
    QCOMPARE(entries,
             (QStringList{QStringLiteral("first.txt 0"), QStringLiteral("%1 %2").arg(name).arg(method),
                          QStringLiteral("last.txt 8")}));
    QFile out(dir.filePath(QStringLiteral("x/") + name));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), data);
    QFile last(dir.filePath(QStringLiteral("x/last.txt")));
    QVERIFY(last.open(QIODevice::ReadOnly));
    QCOMPARE(last.readAll(), QByteArray(5000, 'z'));
}

QTEST_GUILESS_MAIN(TestZipWriter)
#include "test_zip_writer.moc"
