// Mail that leaves the server: the SMTP client against a sink, the queue's retries, giving up and restart,
// and the real binary killed between handing a message over and filing it as sent.
#include "core/Outbox.h"
#include "core/PrivateFiles.h"
#include "mail/MailQueue.h"
#include "support/ServerProcess.h"
#include "support/SmtpSink.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tbserver;
using tallybrook::testing::ServerProcess;

namespace {

SmtpSettings settingsFor(const SmtpSink &sink, const QString &host = u"127.0.0.1"_s) {
    SmtpSettings settings;
    settings.endpoint.host = host;
    settings.endpoint.port = sink.serverPort();
    settings.stepTimeoutMs = 20'000;
    return settings;
}

// The sink refuses `step` with `refusal`, the first `times` times (-1: every time).
void refuse(SmtpSink &sink, const QByteArray &step, const QByteArray &refusal, int times = -1) {
    sink.refuseStep = step;
    sink.refusal = refusal;
    sink.refusals = times;
}

QStringList pending(const QString &outbox) {
    return QDir(Outbox::pendingFolder(outbox)).entryList(QDir::Files);
}

MailQueueOptions quickRetries() {
    MailQueueOptions options;
    options.retryBase = 10ms;
    options.retryCap = 40ms;
    return options;
}

QStringList files(const QString &folder) {
    return QDir(folder).entryList({u"*.eml"_s}, QDir::Files, QDir::Name);
}

QJsonObject stateIn(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

MailMessage mailTo(const QString &address) {
    MailMessage message;
    message.to = {u"Ana"_s, address};
    message.subject = u"Your visit"_s;
    message.text = u"See you at ten.\n"_s;
    return message;
}

// An outbox whose messages a queue delivers to the sink.
struct Delivery {
    Delivery(const QString &folder, const SmtpSink &sink, MailQueueOptions options)
        : outbox(folder, Outbox::defaultSender(), true),
          queue(folder, Outbox::defaultSender(), settingsFor(sink), std::move(options)) {
        outbox.setOnQueued(
            [this] { QMetaObject::invokeMethod(&queue, &MailQueue::wake, Qt::QueuedConnection); });
        queue.start();
    }
    Outbox outbox;
    MailQueue queue;
};

} // namespace

class TestMail : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void endpoint_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("parsed");
        QTest::newRow("STARTTLS on 587") << u"smtp://mail.example.com"_s << u"smtp://mail.example.com:587"_s;
        QTest::newRow("TLS on 465") << u"smtps://mail.example.com"_s << u"smtps://mail.example.com:465"_s;
        QTest::newRow("IPv6 and a port") << u"smtp://[::1]:2525"_s << u"smtp://[::1]:2525"_s;
        QTest::newRow("another scheme") << u"http://mail.example.com"_s << QString();
        QTest::newRow("a password in the URL") << u"smtp://desk:secret@mail.example.com"_s << QString();
    }
    void endpoint() {
        QFETCH(QString, url);
        QFETCH(QString, parsed);
        const std::optional<SmtpEndpoint> endpoint = SmtpEndpoint::fromUrl(url);
        QCOMPARE(endpoint ? endpoint->toUrl() : QString(), parsed);
    }

    void credentialsFile_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("problem");
        QTest::newRow("owner only") << 0600 << QString();
        QTest::newRow("readable by everyone") << 0644 << u"chmod 600"_s;
    }
    void credentialsFile() {
        QFETCH(int, mode);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QFile file(dir.filePath(u"smtp"_s));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("desk\nsecret word\n") > 0);
        file.close();
        QCOMPARE(::chmod(QFile::encodeName(file.fileName()).constData(), mode_t(mode)), 0);
        SmtpSettings settings;
        const QString found = readCredentialsFile(file.fileName(), settings);
        QVERIFY2(found.contains(problem) && found.isEmpty() == problem.isEmpty(), qPrintable(found));
        QCOMPARE(settings.password, problem.isEmpty() ? u"secret word"_s : QString());
    }

    // Each row one conversation with the sink, with a user name and password given.
    void client_data() {
        QTest::addColumn<QByteArray>("sink"); // "starttls", "other machine", "hangs", or "STEP refusal"
        QTest::addColumn<SmtpClient::Outcome>("outcome");
        QTest::addColumn<QString>("error");
        using enum SmtpClient::Outcome;
        QTest::newRow("plain text on this machine") << ""_ba << Sent << QString();
        QTest::newRow("STARTTLS, signed by the CA file") << "starttls"_ba << Sent << QString();
        QTest::newRow("smtps: TLS from the first byte") << "smtps"_ba << Sent << QString();
        QTest::newRow("no STARTTLS on another machine")
            << "other machine"_ba << TemporaryFailure << u"does not offer STARTTLS"_s;
        QTest::newRow("unknown recipient")
            << "RCPT 550 5.1.1 no such user"_ba << PermanentFailure << u"RCPT TO: 550 5.1.1 no such user"_s;
        QTest::newRow("recipient refused by policy")
            << "RCPT 554 5.7.1 relaying denied"_ba << TemporaryFailure << u"554 5.7.1 relaying denied"_s;
        QTest::newRow("no answer to the message") << "hangs"_ba << TemporaryFailure << u"no answer"_s;
    }
    void client() {
        QFETCH(QByteArray, sink);
        QFETCH(SmtpClient::Outcome, outcome);
        QFETCH(QString, error);
        const bool otherMachine = sink == "other machine";
        QHostAddress address(QHostAddress::LocalHost);
        for (const QHostAddress &candidate : QNetworkInterface::allAddresses()) {
            if (otherMachine && candidate.protocol() == QAbstractSocket::IPv4Protocol &&
                !candidate.isLoopback()) {
                address = candidate;
            }
        }
        if (otherMachine && address.isLoopback()) {
            QSKIP("no network address but loopback");
        }
        SmtpSink smtp;
        smtp.offerStartTls = sink == "starttls";
        smtp.implicitTls = sink == "smtps";
        smtp.hangsAfterData = sink == "hangs" ? 1 : 0;
        if (sink.startsWith("RCPT ")) {
            refuse(smtp, "RCPT", sink.mid(5));
        }
        QVERIFY(smtp.listen(address));
        SmtpSettings settings = settingsFor(smtp, address.toString());
        settings.user = u"desk"_s;
        settings.password = u"secret"_s;
        settings.stepTimeoutMs = sink == "hangs" ? 300 : settings.stepTimeoutMs;
        settings.endpoint.implicitTls = smtp.implicitTls;
        QTemporaryDir dir;
        settings.caFile = dir.filePath(u"ca.pem"_s);
        QVERIFY(writePrivateFile(settings.caFile, SmtpSink::caCertificatePem()));

        // Lines starting with a dot, one of them a lone dot, which would end the message unless doubled.
        const QByteArray message = "Subject: dots\r\n\r\n.leading dot\r\n.\r\nend\r\n";
        SmtpClient client(settings);
        QSignalSpy finished(&client, &SmtpClient::finished);
        client.send(u"desk@example.com"_s, u"ana@example.com"_s, message);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30'000);
        QVERIFY2(finished[0][1].toString().contains(error), qPrintable(finished[0][1].toString()));
        QCOMPARE(finished[0][0].value<SmtpClient::Outcome>(), outcome);
        if (outcome == SmtpClient::Outcome::Sent) {
            QCOMPARE(smtp.received.size(), 1);
            const SmtpSink::Message &got = smtp.received.first();
            QCOMPARE(got.from + ' ' + got.to + ' ' + got.user, "desk@example.com ana@example.com desk"_ba);
            QCOMPARE(got.data, message);
            QCOMPARE(got.tls, smtp.offerStartTls || smtp.implicitTls);
        }
        if (otherMachine) {
            QCOMPARE(smtp.mailCommands + smtp.received.size(), 0);
        }
    }

    void queueDelivers_data() {
        QTest::addColumn<int>("refusals");
        QTest::newRow("at the first attempt") << 0;
        QTest::newRow("after two refusals") << 2;
    }
    // Once, to the envelope recipient, then filed in sent/ with its state (0600); nothing stays pending.
    void queueDelivers() {
        QFETCH(int, refusals);
        QTemporaryDir dir;
        SmtpSink sink;
        refuse(sink, "MAIL", "451 4.7.1 greylisted, try again", refusals);
        QVERIFY(sink.listen());
        Delivery delivery(dir.path(), sink, quickRetries());
        const QString name =
            QFileInfo(delivery.outbox.write(mailTo(u"ana@example.com"_s))).completeBaseName();
        const QString sent = Outbox::sentFolder(dir.path());
        QTRY_COMPARE_WITH_TIMEOUT(files(sent), QStringList{name + u".eml"_s}, 20'000);
        QCOMPARE(pending(dir.path()), QStringList());
        QCOMPARE(sink.received.size(), 1);
        QCOMPARE(sink.received.first().to, "ana@example.com"_ba);
        QFile stored(sent + u'/' + name + u".eml");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(sink.received.first().data.trimmed(), stored.readAll().trimmed());
        QCOMPARE(stateIn(sent + u'/' + name + u".json").value(u"attempts").toInt(), refusals);
        QCOMPARE(stored.permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    void queueGivesUp_data() {
        QTest::addColumn<QByteArray>("refusal");
        QTest::addColumn<bool>("aDayLater");
        QTest::newRow("a day of temporary refusals") << "451 4.2.0 mailbox busy"_ba << true;
        QTest::newRow("an unknown recipient at once") << "550 5.1.1 no such user"_ba << false;
    }
    // Into failed/, with the last error and every attempt counted.
    void queueGivesUp() {
        QFETCH(QByteArray, refusal);
        QFETCH(bool, aDayLater);
        QTemporaryDir dir;
        SmtpSink sink;
        refuse(sink, "RCPT", refusal);
        QVERIFY(sink.listen());
        std::chrono::milliseconds clockAhead{0};
        MailQueueOptions options = quickRetries();
        options.clock = [&clockAhead] {
            return QDateTime::currentDateTimeUtc().addMSecs(clockAhead.count());
        };
        Delivery delivery(dir.path(), sink, options);
        const QString name =
            QFileInfo(delivery.outbox.write(mailTo(u"ana@example.com"_s))).completeBaseName();
        if (aDayLater) {
            QTRY_VERIFY_WITH_TIMEOUT(sink.refused >= 2, 20'000);
            clockAhead = 25h;
        }
        const QString failed = Outbox::failedFolder(dir.path());
        QTRY_COMPARE_WITH_TIMEOUT(files(failed), QStringList{name + u".eml"_s}, 20'000);
        QCOMPARE(pending(dir.path()), QStringList());
        const QJsonObject state = stateIn(failed + u'/' + name + u".json");
        QVERIFY2(state.value(u"last_error").toString().contains(QString::fromLatin1(refusal)),
                 qPrintable(state.value(u"last_error").toString()));
        QCOMPARE(state.value(u"attempts").toInt(), sink.refused);
    }

    // A new queue sends what an earlier run left pending, also a message whose state was lost (to the
    // address in its To header).
    void queueSendsWhatWasPendingAtStart() {
        QTemporaryDir dir;
        SmtpSink sink;
        QVERIFY(sink.listen());
        const Outbox outbox(dir.path(), Outbox::defaultSender(), true);
        QVERIFY(!outbox.write(mailTo(u"ana@example.com"_s)).isEmpty());
        const QString second = outbox.write(mailTo(u"bo@example.com"_s));
        QVERIFY(QFile::remove(second.chopped(4) + u".json"_s));
        MailQueue queue(dir.path(), Outbox::defaultSender(), settingsFor(sink), quickRetries());
        queue.start();
        QTRY_COMPARE_WITH_TIMEOUT(files(Outbox::sentFolder(dir.path())).size(), 2, 20'000);
        QCOMPARE(pending(dir.path()), QStringList());
        QList<QByteArray> recipients{sink.received.value(0).to, sink.received.value(1).to};
        std::sort(recipients.begin(), recipients.end());
        QCOMPARE(recipients, (QList<QByteArray>{"ana@example.com", "bo@example.com"}));
    }

    // The real server hands the sign-up confirmation over and is killed before the sink answers: restarted,
    // it sends the very same bytes (the same Message-ID) again and then files the message as sent.
    void killedAfterHandingOverSendsTheSameMessageAgain() {
        SmtpSink sink;
        sink.hangsAfterData = 1;
        QVERIFY(sink.listen());
        const QString url = u"smtp://127.0.0.1:%1"_s.arg(sink.serverPort());
        ServerProcess server({u"--confirm-emails"_s, u"--smtp"_s, url});
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QVERIFY(server.output().contains(
            QByteArray("mail: " + url.toUtf8() + " from Tallybrook <no-reply@tallybrook.local>\n")));
        QNetworkAccessManager http;
        QNetworkRequest request(server.baseUrl().resolved(QUrl(u"/auth/v1/signup"_s)));
        request.setRawHeader("apikey", server.publishableKey());
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
        http.post(request, R"({"email":"ada@example.com","password":"correct horse"})"_ba);
        QTRY_COMPARE_WITH_TIMEOUT(sink.received.size(), 1, 20'000);
        server.kill();
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QTRY_COMPARE_WITH_TIMEOUT(sink.received.size(), 2, 20'000);
        QCOMPARE(sink.received.at(1).data, sink.received.at(0).data);
        QVERIFY(sink.received.at(0).data.contains("Message-ID: <"));
        const QString outbox = server.dataDir() + u"/outbox"_s;
        QTRY_COMPARE_WITH_TIMEOUT(files(Outbox::sentFolder(outbox)).size(), 1, 20'000);
        QCOMPARE(files(Outbox::pendingFolder(outbox)), QStringList()); // its state moves a moment later
    }
};

QTEST_GUILESS_MAIN(TestMail)
#include "tst_mail.moc"
