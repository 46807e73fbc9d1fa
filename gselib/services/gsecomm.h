// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The receiving end of the local command link: a client of the local server
// "GSE_LOCAL" that keeps itself connected and turns "TID_PATH:<path>" into
// cmdOpenArchive. It never writes to the server. Commands carry no delimiter,
// so the bytes are cut before each "TID_PATH:"; the last command of a read may
// go on in the next one and is taken as whole when nothing follows within a
// short wait. A command that grows past a bound is dropped whole, with one
// warning, rather than passed on cut. Invalid messages are said once per burst
// (bytes with no pause of that wait), the first one and the count of the rest, so
// that a stream of garbage costs two lines. The socket is looked for in this
// user's own folder (LocalSocketPath), and a server whose socket or process
// belongs to another user is dropped unheard.
#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QString>

class QTimer;

namespace GseLib {

class GseComm : public QObject
{
    Q_OBJECT

public:
    static const QString SERVER_NAME;
    static constexpr int DEFAULT_RECONNECT_INTERVAL_MS = 10000;
    // How long the last command of a read waits for bytes that continue it: one
    // write of a command arrives in one read, but a burst is read in pieces.
    static constexpr int DEFAULT_TAIL_WAIT_MS = 100;
    // A command still open past this size is dropped (far above any path).
    static constexpr qsizetype MAX_PENDING_BYTES = 64 * 1024;

    explicit GseComm(QObject* parent = nullptr);
    ~GseComm() override;

    bool isConnected() const { return socket->state() == QLocalSocket::ConnectedState; }
    // The pause before another connection attempt after the link is lost or refused.
    int reconnectInterval() const;
    void setReconnectInterval(int ms);
    int tailWait() const;
    void setTailWait(int ms);

signals:
    void cmdOpenArchive(const QString& archivePath);

private slots:
    void parseMessage();

private:
    void connectToLink();
    // Whether the connected server's socket and process are this user's.
    bool serverIsOurs();
    void refuse(const QString& reason);
    void handleStateChange(QLocalSocket::LocalSocketState state);
    void handleConnected();
    void handleMessage(const QByteArray& bytes);
    // Takes the command still open as whole, or ends the one being dropped.
    void flushPending();
    // Counts an invalid message; whether it is the burst's first, which is said.
    bool firstInvalidOfBurst();
    // No bytes for the tail wait: the last command is whole, the burst's count said.
    void endBurst();
    void sayDropped(qint64 bytes);

    QLocalSocket* socket = nullptr;
    QTimer* reconnectTimer = nullptr;
    bool wasConnected = false;
    QByteArray pending;
    // Bytes of the over-long command being dropped before those in pending (its
    // last few, which may begin a command word); -1 when none is.
    qint64 droppedBytes = -1;
    qint64 invalidInBurst = 0;
    QTimer* tailTimer = nullptr;
    bool trusted = false; // the connected server passed serverIsOurs()
    QString refusal;      // the last reason told, so that it is told once
};

} // namespace GseLib
