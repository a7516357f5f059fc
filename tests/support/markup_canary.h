#pragma once

// Markup that shows whether a text was drawn as rich text: a large picture of
// this machine and one from a server that counts every fetch.

#include <QImage>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

namespace kerravo::test {

struct MarkupCanary {
    QTemporaryDir dir;
    QString picture; // a red square of the given side, as PNG
    QTcpServer remote;
    int fetches = 0;

    explicit MarkupCanary(int side = 4000) : picture(dir.filePath(QStringLiteral("wide.png"))) {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(Qt::red);
        saved = image.save(picture);
        remote.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&remote, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = remote.nextPendingConnection()) {
                ++fetches;
                s->deleteLater();
            }
        });
    }
    bool ready() const { return saved && remote.isListening(); }
    QString pictureUrl() const { return QUrl::fromLocalFile(picture).toString(); }
    // Both pictures, then a word.
    QString markup() const {
        return QStringLiteral("<img src=\"%1\"><img src=\"http://127.0.0.1:%2/big.png\">Fast")
            .arg(pictureUrl())
            .arg(remote.serverPort());
    }

private:
    bool saved = false;
};

} // namespace kerravo::test
