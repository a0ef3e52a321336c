// SPDX-License-Identifier: BSD-3-Clause
#include "secretservice_p.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QPointer>
#include <QThread>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <qt6keychain/keychain.h>
#else
#include <qt5keychain/keychain.h>
#endif

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace secretservice {

namespace {

// Reads and writes one password per call in the desktop keyring, waiting a bounded time and
// turning the outcome into a Reply. A plain D-Bus question to the Secret Service goes first,
// because it can tell a locked entry or collection from a missing one. Only when that answers
// Found does runJob() start a QtKeychain job, which runs in a thread of its own and hands its
// result back through a shared Pending. Found is thus also the go-ahead between the two steps, and
// a Found reply need not carry a secret.
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");

using StringMap = QMap<QString, QString>;

// Also builds the Found replies of search() and writable(), which have no secret to hand over.
Reply failure(State state, const QString& detail)
{
    Reply r;
    r.state = state;
    r.detail = detail;
    return r;
}

/** The error of a D-Bus reply as one of ours. */
Reply fromDBusError(const QDBusMessage& m)
{
    const QString name = m.errorName();
    const QString detail = name + QStringLiteral(": ") + m.errorMessage();
    // A bus.call() that runs out of its timeout arrives here as an error message too, so a slow
    // keyring becomes NoAnswer and not Failed.
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || name == QLatin1String("org.freedesktop.DBus.Error.Timeout")
        || name == QLatin1String("org.freedesktop.DBus.Error.TimedOut")) {
        return failure(State::NoAnswer, detail);
    }
    // Spawn is matched as a prefix since the bus has a family of such names for a service it could
    // not start, for example org.freedesktop.DBus.Error.Spawn.ExecFailed.
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn"))
        || name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) {
        return failure(State::NoService, detail);
    }
    return failure(State::Failed, detail);
}

/** The session bus, or why there is none; no bus is tried without an application object. */
bool sessionBus(QDBusConnection& bus, Reply& why)
{
    if (!QCoreApplication::instance()) {
        why = failure(State::NoService, QStringLiteral("no application object to reach it from"));
        return false;
    }
    bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        why = failure(
            State::NoService, QStringLiteral("no session bus (%1)").arg(bus.lastError().message()));
        return false;
    }
    return true;
}

/**
 * Asks the service directly whether the entry exists and whether it is locked: a locked
 * entry reads as "not found" through QtKeychain.
 */
Reply search(const QString& service, const QString& key, int timeoutMs)
{
    // Only a placeholder, as QDBusConnection has no default constructor; sessionBus() assigns the
    // real one.
    QDBusConnection bus(QString {});
    Reply why;
    if (!sessionBus(bus, why)) {
        return why;
    }
    static std::once_flag registered;
    // QtDBus must know the map type before it can marshal it as an argument; the flag keeps this
    // to one registration when several threads search at once.
    std::call_once(registered, [] { qDBusRegisterMetaType<StringMap>(); });
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, kServicePath,
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // The attributes QtKeychain's libsecret schema gives an entry.
    StringMap attributes;
    attributes.insert(QStringLiteral("server"), service);
    attributes.insert(QStringLiteral("user"), key);
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return fromDBusError(reply);
    }
    const QList<QVariant> args = reply.arguments();
    // SearchItems returns two lists of item paths: the unlocked matches, then the locked ones.
    if (args.size() != 2) {
        return failure(State::Failed, QStringLiteral("SearchItems gave an unexpected reply"));
    }
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(args.at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(args.at(1));
    // One unlocked match is enough: 1 unlocked and 2 locked give Found, 0 and 2 give Locked, 0 and
    // 0 give Absent.
    if (!unlocked.isEmpty()) {
        return failure(State::Found, QString());
    }
    return failure(locked.isEmpty() ? State::Absent : State::Locked, QString());
}

// ---- QtKeychain jobs, in a thread of their own ----

/**
 * QtKeychain's jobs need an event loop (and, through libsecret, a GLib main context) in their
 * thread, cannot be cancelled and must not be deleted while they run. So they run in one
 * thread kept for the process, delete themselves, and a caller only waits for them, bounded.
 */
QObject* jobContext()
{
    // The static initializer runs once even when threads race for it. Calls queued to the object
    // run in the thread it was moved to, and neither is deleted, so a job that outlives its caller
    // still has an event loop.
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("keyring"));
        thread->start();
        auto* object = new QObject;
        object->moveToThread(thread);
        return object;
    }();
    return context;
}

// Where a waiting caller and its job meet. Both own it through a shared_ptr, so a job that
// finishes after the caller gave up still writes into live memory. The mutex guards the other
// fields.
struct Pending
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QByteArray data;
};

// Writes when `toWrite` is set, else reads. Must not be called from the keyring thread: the wait
// would block the very event loop that has to run the job.
Reply runJob(const QString& service, const QString& key, const QByteArray* toWrite, int timeoutMs)
{
    auto pending = std::make_shared<Pending>();
    // Held by value, since the queued lambda may run after a timed-out caller has returned and
    // `toWrite` points to nothing.
    const QByteArray secret = toWrite ? *toWrite : QByteArray();
    QMetaObject::invokeMethod(
        jobContext(),
        [pending, service, key, secret, write = toWrite != nullptr]() {
            QKeychain::Job* job = nullptr;
            if (write) {
                auto* w = new QKeychain::WritePasswordJob(service);
                // Latin-1 maps a byte such as 0xE9 to the one character U+00E9, and toLatin1() on
                // the read side turns it back; decoding as UTF-8 would lose bytes that are not
                // valid text.
                w->setTextData(QString::fromLatin1(secret));
                job = w;
            } else {
                job = new QKeychain::ReadPasswordJob(service);
            }
            job->setKey(key);
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            // Without a receiver object the handler runs directly in the emitting thread, so the
            // result is copied out before the job deletes itself.
            QObject::connect(job, &QKeychain::Job::finished, [pending, write](QKeychain::Job* j) {
                std::lock_guard<std::mutex> lock(pending->mutex);
                pending->error = j->error();
                pending->errorText = j->errorString();
                if (!write && j->error() == QKeychain::NoError) {
                    pending->data
                        = static_cast<QKeychain::ReadPasswordJob*>(j)->textData().toLatin1();
                }
                // Set under the same lock as the result, so a waiter that sees it true also sees
                // the error and the data.
                pending->finished = true;
                pending->done.notify_all();
            });
            job->start();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(pending->mutex);
    // The predicate covers a job that finished before the wait began, as well as spurious wakeups.
    if (!pending->done.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [&] { return pending->finished; })) {
        // A timeout of 2500 reads "no answer within 2.5 s". The job is not stopped, so a write
        // reported as NoAnswer may still reach the keyring later.
        return failure(State::NoAnswer,
            QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000.0, 0, 'f', 1));
    }
    Reply r;
    switch (pending->error) {
    case QKeychain::NoError:
        r.state = State::Found;
        r.secret = pending->data;
        pending->data.fill('\0');
        return r;
    // Possible on a read even after search() found the entry, as it can be removed between the two
    // steps.
    case QKeychain::EntryNotFound:
        return failure(State::Absent, pending->errorText);
    case QKeychain::AccessDenied:
        return failure(State::Locked, pending->errorText);
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return failure(State::NoService, pending->errorText);
    default:
        return failure(State::Failed, pending->errorText);
    }
}

} // namespace

// The search and the job each get the full `timeoutMs`, so 5000 can add up to about 10 s.
Reply read(const QString& service, const QString& key, int timeoutMs)
{
    const Reply found = search(service, key, timeoutMs);
    if (found.state != State::Found) {
        return found;
    }
    return runJob(service, key, nullptr, timeoutMs);
}

Reply writable(int timeoutMs)
{
    QDBusConnection bus(QString {});
    Reply why;
    if (!sessionBus(bus, why)) {
        return why;
    }
    // A write into a locked collection asks for a password in a prompt: it may wait for ever.
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, kDefaultCollection,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        Reply r = fromDBusError(reply);
        // The service answered, but with an error about the collection; the other states never got
        // that far and keep their detail.
        if (r.state == State::Failed) {
            r.detail = QStringLiteral("no default collection (") + r.detail + QLatin1Char(')');
        }
        return r;
    }
    // Properties.Get wraps its result in a D-Bus variant, so the bool has to be unwrapped first.
    const QVariant locked = reply.arguments().value(0).value<QDBusVariant>().variant();
    if (locked.toBool()) {
        return failure(State::Locked, QStringLiteral("the default collection is locked"));
    }
    return failure(State::Found, QString());
}

// The collection can still become locked after the check; then the timeout in runJob() is what
// ends the caller's wait.
Reply write(const QString& service, const QString& key, const QByteArray& secret, int timeoutMs)
{
    const Reply can = writable(timeoutMs);
    if (can.state != State::Found) {
        return can;
    }
    return runJob(service, key, &secret, timeoutMs);
}

QString describe(const Reply& reply)
{
    QString what;
    // There is no default case, so a compiler can warn when a new State is not handled here.
    switch (reply.state) {
    case State::Found:
        return QString();
    case State::Absent:
        what = QStringLiteral("holds no entry for this store");
        break;
    case State::Locked:
        what = QStringLiteral("is locked; unlock it (log in to the desktop, or open the "
                              "keyring) and try again");
        break;
    case State::NoService:
        what = QStringLiteral("cannot be reached: there is no session bus, or no Secret "
                              "Service (org.freedesktop.secrets) on it");
        break;
    case State::NoAnswer:
        what = QStringLiteral("does not answer: the Secret Service (org.freedesktop.secrets) "
                              "took the call and gave no reply");
        break;
    case State::Failed:
        what = QStringLiteral("failed");
        break;
    }
    // Each text above continues this phrase, as in "the desktop keyring failed (SearchItems gave
    // an unexpected reply)".
    QString text = QStringLiteral("the desktop keyring ") + what;
    if (!reply.detail.isEmpty()) {
        text += QStringLiteral(" (") + reply.detail + QLatin1Char(')');
    }
    return text;
}

} // namespace secretservice
