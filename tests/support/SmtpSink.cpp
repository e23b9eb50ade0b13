#include "support/SmtpSink.h"

#include <QSslKey>
#include <QSslSocket>

#include <memory>

namespace {

// Self-signed for localhost and 127.0.0.1, valid 2000 to 2100.
const QByteArray certificate = QByteArrayLiteral(R"(-----BEGIN CERTIFICATE-----
MIIBaDCCAQ2gAwIBAgIBATAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAlsb2NhbGhv
c3QwIBcNMDAwMTAxMDAwMDAwWhgPMjEwMDAxMDEwMDAwMDBaMBQxEjAQBgNVBAMM
CWxvY2FsaG9zdDBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABBPovL7Cj9VcCQSe
u207VapUI0wUjTBAdRRjaw9PIPrvakqbpX1rTr48F1QdIyAgVe0bKoPwjHQYSCRV
MS4d8mejTjBMMA8GA1UdEwEB/wQFMAMBAf8wGgYDVR0RBBMwEYIJbG9jYWxob3N0
hwR/AAABMB0GA1UdDgQWBBQN0RjQd8OA2m4amlfo+M/oCzjjSzAKBggqhkjOPQQD
AgNJADBGAiEA0DKYdPofTfL9M8lUcfAhKm8rdwKdKx2U0DpuseiYKrkCIQCw5Sp5
U1h32HQII+FBk0q1/fQP602rETs2+Kj/rzcedg==
-----END CERTIFICATE-----
)");
const QByteArray privateKey = QByteArrayLiteral(R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgjm6gzDSKDGjkS8qq
z1woUxSyovPXQRSPuIf8xRsDwXmhRANCAAQT6Ly+wo/VXAkEnrttO1WqVCNMFI0w
QHUUY2sPTyD672pKm6V9a06+PBdUHSMgIFXtGyqD8Ix0GEgkVTEuHfJn
-----END PRIVATE KEY-----
)");

QByteArray between(const QByteArray &line, char open, char close) {
    const qsizetype from = line.indexOf(open) + 1;
    return line.mid(from, line.indexOf(close, from) - from);
}

} // namespace

QByteArray SmtpSink::caCertificatePem() {
    return certificate;
}

void SmtpSink::incomingConnection(qintptr descriptor) {
    auto *socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    struct Session {
        QByteArray buffer;
        bool inData = false;
        Message message;
    };
    auto session = std::make_shared<Session>();
    const auto answer = [socket](const QByteArray &reply) { socket->write(reply + "\r\n"); };
    const auto refusalAt = [this](const QByteArray &step) {
        if (step != refuseStep || refusals == 0) {
            return QByteArray();
        }
        refusals -= refusals > 0 ? 1 : 0;
        ++refused;
        return refusal;
    };
    const auto encrypt = [socket, session] {
        socket->setLocalCertificate(QSslCertificate(certificate));
        socket->setPrivateKey(QSslKey(privateKey, QSsl::Ec));
        socket->startServerEncryption();
        session->message.tls = true;
    };
    if (implicitTls) {
        // TLS from the first byte: the greeting waits for the handshake.
        connect(socket, &QSslSocket::encrypted, socket, [answer] { answer("220 sink ESMTP"); });
        encrypt();
    } else {
        answer("220 sink ESMTP");
    }
    connect(socket, &QSslSocket::readyRead, this, [=, this] {
        session->buffer += socket->readAll();
        for (qsizetype end; (end = session->buffer.indexOf("\r\n")) >= 0;) {
            const QByteArray line = session->buffer.left(end);
            session->buffer.remove(0, end + 2);
            const QByteArray verb = line.left(4).toUpper();
            if (session->inData && line != ".") {
                session->message.data += (line.startsWith('.') ? line.mid(1) : line) + "\r\n";
            } else if (session->inData) {
                session->inData = false;
                const QByteArray reply = refusalAt("DATA");
                if (reply.isEmpty()) {
                    received.append(session->message);
                }
                if (hangsAfterData > 0) {
                    --hangsAfterData;
                } else {
                    answer(reply.isEmpty() ? "250 queued" : reply);
                }
            } else if (verb == "EHLO") {
                answer(offerStartTls && !socket->isEncrypted() ? "250-sink\r\n250-STARTTLS\r\n250 AUTH PLAIN"
                                                               : "250-sink\r\n250 AUTH PLAIN");
            } else if (verb == "STAR") {
                answer("220 go ahead");
                encrypt();
            } else if (verb == "AUTH") {
                session->message.user = QByteArray::fromBase64(line.mid(11)).split('\0').value(1);
                answer("235 welcome");
            } else if (verb == "MAIL" || verb == "RCPT") {
                mailCommands += verb == "MAIL" ? 1 : 0;
                (verb == "MAIL" ? session->message.from : session->message.to) = between(line, '<', '>');
                const QByteArray reply = refusalAt(verb);
                answer(reply.isEmpty() ? "250 ok" : reply);
            } else if (verb == "DATA") {
                session->inData = true;
                answer("354 go on");
            } else if (verb == "QUIT") {
                answer("221 bye");
                socket->disconnectFromHost();
            } else {
                answer("500 unknown command");
            }
        }
    });
}
