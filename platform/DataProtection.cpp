/*
 * Encrypts texts with AES-256-GCM and stores them as a prefix, a two-letter key source, a colon
 * and Base64 data. protect() takes its key from the secret store, or from a key file when the
 * store does not answer, and creates a missing key. unprotect() asks only the source named in the
 * text and creates nothing. Once the store has failed to answer, storeState keeps that for the
 * rest of the process, so later calls do not wait for it again.
 */
#include "platform/DataProtection.h"

#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <qt6keychain/keychain.h>

#include <memory>
#include <mutex>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcProtect, "vemlo.platform.protect")

constexpr int kKeySize = 32;
// The nonce and the tag add 28 bytes to each text, so 10 bytes of text become 38 before Base64.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// The limit holds for one job. Creating a key takes a read and a write, so the two waits can add
// up to 6 seconds.
constexpr int kStoreDeadlineMs = 3000;

// The prefix and the source tags are written into stored texts and also authenticated through
// aadFor(), so changing them makes existing texts unreadable. A source tag must have two
// characters, because unprotect() expects the colon at index 2.
const QString kPrefix = QStringLiteral("vemlo-dp1:");
const QString kTagStore = QStringLiteral("ss");
const QString kTagFile = QStringLiteral("kf");
// These two names locate the key in the secret store; under other names the existing key would not
// be found.
const QString kService = QStringLiteral("Vemlodesk");
const QString kKeyName = QStringLiteral("data-protection-key");

// An empty key with unavailable unset makes protect() fail with the error; only unavailable sends
// it on to the key file.
struct KeyResult {
    QByteArray key;
    QString error;         // set when no key could be had
    bool unavailable = false;  // the source did not answer at all (as opposed to a bad key)
};

// ---- secret store ----------------------------------------------------------------------------

enum class StoreState { Unknown, Available, Unavailable };
// Recursive: the secret-store wait runs an event loop, and a handler in it may protect a text too.
std::recursive_mutex storeMutex;
// Guarded by storeMutex. Unknown and Available are treated alike; only Unavailable changes what
// the callers do.
StoreState storeState = StoreState::Unknown;

struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
};

// Runs a job to completion or the deadline. A job that misses the deadline is left to finish (and
// delete itself) on its own; its late answer goes nowhere.
JobOutcome runJob(QKeychain::Job* job) {
    JobOutcome out;
    QEventLoop loop;
    job->setAutoDelete(true);
    // The loop is the context object, so the connection ends with it when runJob() returns, and a
    // late answer cannot write into the local outcome.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&out, &loop](QKeychain::Job* j) {
        out.finished = true;
        out.error = j->error();
        out.errorString = j->errorString();
        if (auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j))
            out.text = r->textData();
        loop.quit();
    });
    QTimer::singleShot(kStoreDeadlineMs, &loop, &QEventLoop::quit);
    job->start();
    // If the job finished inside start(), its quit() came before the loop ran, and exec() would
    // then wait for the full deadline. User input stays queued during the wait.
    if (!out.finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return out;
}

QByteArray randomKey() {
    QByteArray key(kKeySize, Qt::Uninitialized);
    // An empty array tells the callers that no random bytes could be had.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1)
        return {};
    return key;
}

KeyResult storeKey(bool create) {
    KeyResult r;
    // The wait in runJob() needs an event loop, which works only with an application object.
    if (!QCoreApplication::instance()) {
        r.unavailable = true;
        r.error = QStringLiteral("Хранилище секретов недоступно");
        return r;
    }
    auto* read = new QKeychain::ReadPasswordJob(kService);
    read->setKey(kKeyName);
    const JobOutcome got = runJob(read);
    if (got.finished && got.error == QKeychain::NoError) {
        r.key = QByteArray::fromBase64(got.text.toLatin1());
        // A damaged entry is reported and not overwritten. Because unavailable stays false,
        // protect() does not turn to the key file either.
        if (r.key.size() != kKeySize) {
            r.key.clear();
            r.error = QStringLiteral("Ключ защиты данных в хранилище секретов повреждён");
        }
        return r;
    }
    if (got.finished && got.error == QKeychain::EntryNotFound) {
        // A caller that wants to decrypt gets an error here, since a new key could not open a text
        // sealed with the old one.
        if (!create) {
            r.error = QStringLiteral("Ключ защиты данных не найден в хранилище секретов");
            return r;
        }
        const QByteArray key = randomKey();
        if (key.isEmpty()) {
            r.error = QStringLiteral("Не удалось создать ключ защиты данных");
            return r;
        }
        auto* write = new QKeychain::WritePasswordJob(kService);
        write->setKey(kKeyName);
        write->setTextData(QString::fromLatin1(key.toBase64()));
        const JobOutcome put = runJob(write);
        // The new key is handed out only after the store has confirmed it, so no text is sealed
        // with a key that was not kept. A refused or late write ends as unavailable.
        if (put.finished && put.error == QKeychain::NoError) {
            r.key = key;
            return r;
        }
        qCInfo(lcProtect) << "secret store refused the key:" << put.errorString;
    } else {
        qCInfo(lcProtect) << "secret store did not answer:"
                          << (got.finished ? got.errorString : QStringLiteral("deadline passed"));
    }
    r.unavailable = true;
    r.error = QStringLiteral("Хранилище секретов недоступно");
    return r;
}

// ---- key file ---------------------------------------------------------------------------------

QString keyFolder() {
    return appDataFolder() + QStringLiteral("/Vemlodesk/protection");
}

#ifdef Q_OS_UNIX
// Reads the key from an open descriptor, refusing a file that others could read or change.
KeyResult readKeyFd(int fd) {
    KeyResult r;
    struct stat st {};
    // fstat() examines the open descriptor and not the name, so the checks apply to the very file
    // that is read below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.error = QStringLiteral("Файл ключа защиты данных недоступен");
        return r;
    }
    // Any right for group or others refuses the file: 0600 passes, 0640 does not.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        r.error = QStringLiteral("Файл ключа защиты данных доступен другим пользователям и не используется: %1")
                      .arg(keyFilePath());
        return r;
    }
    // One byte more than the key is requested so that an overlong file is noticed: it gives 33
    // bytes and fails the size check instead of being cut to 32.
    QByteArray key(kKeySize + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, size_t(key.size() - got));
        // An interrupted read is repeated and a short one continued; end of file or another error
        // leaves the loop.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    if (got != kKeySize) {
        r.error = QStringLiteral("Файл ключа защиты данных повреждён: %1").arg(keyFilePath());
        return r;
    }
    key.truncate(kKeySize);
    r.key = key;
    return r;
}

KeyResult fileKey(bool create) {
    KeyResult r;
    const QByteArray path = QFile::encodeName(keyFilePath());
    int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A key is created only when the file does not exist. Other failures, such as denied access or
    // a symbolic link refused by O_NOFOLLOW, must not lead to a new key.
    if (fd < 0 && errno == ENOENT && create) {
        const QString folder = keyFolder();
        const QByteArray folderName = QFile::encodeName(folder);
        QDir().mkpath(QFileInfo(folder).path());
        // The key folder itself is created for the owner only. EEXIST is accepted, as the folder
        // may remain from an earlier run or come from another process.
        if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST) {
            r.error = QStringLiteral("Не удалось создать папку ключа защиты данных: %1").arg(folder);
            return r;
        }
        const QByteArray key = randomKey();
        if (key.isEmpty()) {
            r.error = QStringLiteral("Не удалось создать ключ защиты данных");
            return r;
        }
        // Written under a temporary name and linked into place: a second process starting at the same
        // moment sees either no key or the whole key, and link() refuses to replace one that exists.
        QByteArray tmpl = folderName + "/key.XXXXXX";
        // The temporary file lies in the key folder because link() cannot cross file systems.
        const int tfd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // created 0600
        if (tfd < 0) {
            r.error = QStringLiteral("Не удалось создать файл ключа защиты данных в %1").arg(folder);
            return r;
        }
        // The content is flushed before the file gets its final name. A short write counts as a
        // failure.
        const bool written = ::fchmod(tfd, 0600) == 0 && ::write(tfd, key.constData(), kKeySize) == kKeySize &&
                             ::fsync(tfd) == 0;
        ::close(tfd);
        // EEXIST means that another process linked its key first; the key made here is then
        // dropped. Testing written first keeps an errno left by a failed write from being taken
        // for the result of link().
        const bool linked = written && (::link(tmpl.constData(), path.constData()) == 0 || errno == EEXIST);
        ::unlink(tmpl.constData());
        if (!linked) {
            r.error = QStringLiteral("Не удалось записать файл ключа защиты данных: %1").arg(keyFilePath());
            return r;
        }
        // The file is read back even after this process wrote it, so that all contenders end up
        // with the one key that was linked.
        fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        r.error = errno == ENOENT
                      ? QStringLiteral("Файл ключа защиты данных не найден: %1").arg(keyFilePath())
                      : QStringLiteral("Файл ключа защиты данных недоступен: %1").arg(keyFilePath());
        return r;
    }
    r = readKeyFd(fd);
    ::close(fd);
    return r;
}
#else
// Without a key file on this platform, protect() fails with this error when the secret store is
// unavailable.
KeyResult fileKey(bool) {
    KeyResult r;
    r.error = QStringLiteral("Файл ключа защиты данных не поддерживается на этой платформе");
    return r;
}
#endif

// ---- AES-256-GCM --------------------------------------------------------------------------------

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Returns nonce, ciphertext and tag in one array, or an empty array on failure. Even an empty text
// gives 28 bytes, so protect() can take an empty result as an error.
QByteArray seal(const QByteArray& key, const QByteArray& aad, const QByteArray& plain) {
    QByteArray out(kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // Each call draws a new nonce, since GCM loses its protection when a nonce repeats under the
    // same key. The same text therefore seals differently each time.
    if (RAND_bytes(o, kNonceSize) != 1)
        return {};
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    // The order is fixed: cipher, nonce length, then key and nonce, then the additional data with
    // a null output, and the text last.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, o) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                          int(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o + kNonceSize, &len,
                          reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size())) != 1)
        return {};
    total = len;
    // GCM adds no padding, so the ciphertext is as long as the text and the tag follows directly
    // after it.
    if (EVP_EncryptFinal_ex(ctx.get(), o + kNonceSize + total, &len) != 1)
        return {};
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + kNonceSize + total) != 1)
        return {};
    out.truncate(kNonceSize + total + kTagSize);
    return out;
}

// Reverses seal(); plain may be used only when the result is true.
bool open(const QByteArray& key, const QByteArray& aad, const QByteArray& sealed, QByteArray& plain) {
    if (sealed.size() < kNonceSize + kTagSize)
        return false;
    const auto* s = reinterpret_cast<const unsigned char*>(sealed.constData());
    const int cipherLen = int(sealed.size()) - kNonceSize - kTagSize;
    plain.resize(cipherLen);
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // A copy, because the control call takes a pointer to writable data.
    QByteArray tag = sealed.right(kTagSize);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           s) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                          int(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), p, &len, s + kNonceSize, cipherLen) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
        return false;
    int fin = 0;
    // The tag is compared only here, so the bytes decrypted so far are unverified; on a mismatch
    // they are overwritten and dropped. A wrong key, a changed byte and an altered source tag all
    // end in this branch.
    if (EVP_DecryptFinal_ex(ctx.get(), p + len, &fin) != 1) {
        plain.fill('\0');
        plain.clear();
        return false;
    }
    plain.truncate(len + fin);
    return true;
}

// Binds the source to the ciphertext: a text sealed with "vemlo-dp1:ss" no longer opens once its
// label is changed to "kf".
QByteArray aadFor(const QString& sourceTag) {
    return (kPrefix + sourceTag).toLatin1();
}

} // namespace

QString keyFilePath() {
    return keyFolder() + QStringLiteral("/key");
}

bool isProtected(const QString& stored) {
    return stored.startsWith(kPrefix);
}

SecretResult protect(const QString& plain) {
    SecretResult result;
    KeyResult key;
    QString tag;
    {
        // The lock spans reading and creating the key, so two threads cannot both find the entry
        // missing and write different keys.
        std::lock_guard<std::recursive_mutex> lock(storeMutex);
        if (storeState != StoreState::Unavailable) {
            key = storeKey(true);
            if (key.unavailable) {
                storeState = StoreState::Unavailable;
            } else {
                // A store that answered with a damaged key also counts as available; the tag is
                // set and the key error is returned further down.
                storeState = StoreState::Available;
                tag = kTagStore;
            }
        }
    }
    if (tag.isEmpty()) {
        key = fileKey(true);
        tag = kTagFile;
    }
    if (key.key.isEmpty()) {
        result.error = key.error;
        return result;
    }
    const QByteArray sealed = seal(key.key, aadFor(tag), plain.toUtf8());
    if (sealed.isEmpty()) {
        result.error = QStringLiteral("Не удалось зашифровать пароль");
        return result;
    }
    result.ok = true;
    // The result looks like "vemlo-dp1:ss:" followed by Base64; an empty text gives 40 Base64
    // characters for its 28 bytes.
    result.text = kPrefix + tag + u':' + QString::fromLatin1(sealed.toBase64());
    return result;
}

SecretResult unprotect(const QString& stored) {
    SecretResult result;
    // A text without the prefix counts as stored in the clear and is returned unchanged with ok
    // set.
    if (!isProtected(stored)) {
        result.ok = true;
        result.text = stored;
        return result;
    }
    const QString damaged = QStringLiteral("Сохранённый пароль повреждён и не может быть прочитан");
    const QStringView rest = QStringView(stored).mid(kPrefix.size());
    // The shortest form that passes is two characters and a colon, as in "ss:"; its empty data is
    // refused by the length check below.
    if (rest.size() < 3 || rest.at(2) != u':') {
        result.error = damaged;
        return result;
    }
    const QString tag = rest.left(2).toString();
    if (tag != kTagStore && tag != kTagFile) {
        result.error = damaged;
        return result;
    }
    // Strict decoding makes a stray character an error; the default would skip it.
    const auto decoded = QByteArray::fromBase64Encoding(rest.mid(3).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize) {
        result.error = damaged;
        return result;
    }
    KeyResult key;
    if (tag == kTagStore) {
        std::lock_guard<std::recursive_mutex> lock(storeMutex);
        // Fails at once instead of waiting for another deadline. The key file is no substitute,
        // since this text was sealed with the store's key.
        if (storeState == StoreState::Unavailable) {
            key.error = QStringLiteral("Хранилище секретов недоступно");
        } else {
            key = storeKey(false);
            if (key.unavailable)
                storeState = StoreState::Unavailable;
            else
                storeState = StoreState::Available;
        }
    } else {
        key = fileKey(false);
    }
    if (key.key.isEmpty()) {
        result.error = QStringLiteral("Не удалось прочитать сохранённый пароль: %1").arg(key.error);
        return result;
    }
    QByteArray plain;
    // A key that does not match the text is reported as damage too, because the tag check cannot
    // tell the two apart.
    if (!open(key.key, aadFor(tag), decoded.decoded, plain)) {
        result.error = damaged;
        return result;
    }
    result.ok = true;
    result.text = QString::fromUtf8(plain);
    return result;
}

} // namespace platform
