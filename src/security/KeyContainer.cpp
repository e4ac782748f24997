/*
 * Keeps an RSA exchange key pair as a PEM file and an installation number as decimal text in one
 * owner-only directory, and holds the loaded pair in key_. Open reads and checks the pair,
 * CreateKeySet makes the directory, and GenerateExchangeKey writes a new pair through
 * WriteOwnerOnlyFile's temporary-then-rename path. DeleteKeySet moves the key file aside under a
 * dated name. LoadInstallationNumber reads the number or draws and stores a new one. Open, Close
 * and DeleteKeySet drop the loaded pair first, so a pointer from GetExchangeKey is valid only
 * until one of them, or a later GenerateExchangeKey, replaces key_.
 */
#include "security/KeyContainer.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <memory>

#include "security/CryptoError.h"

namespace halvex {

namespace {

constexpr const char* kKeyFileSuffix = ".pem";
constexpr const char* kInstallationFile = "installation.id";
constexpr const char* kTemporarySuffix = ".new";
constexpr const char* kAsideInfix = ".damaged-";
// Caps the aside names tried in one second: the bare dated name, then the suffixes -1 to -99.
constexpr int kMaxAsideNames = 100;
// Upper bound on any stored file read back, 1 MiB, enforced both before and while reading.
constexpr size_t kMaxStoredFile = 1 << 20;
constexpr mode_t kOwnerOnlyDirectory = 0700;
constexpr mode_t kOwnerOnlyFile = 0600;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Closes its descriptor on scope exit. It is not copyable, so a descriptor is closed once. A
// negative value from a failed open is never closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Reads a regular file of bounded size without following links or blocking on a device.
// 0, or the error number (ENOENT when there is nothing by that name).
uint32_t ReadStoredFile(const std::string& path, std::string& content) {
    content.clear();
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) return static_cast<uint32_t>(errno);
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) return static_cast<uint32_t>(errno);
    // Anything other than a regular file, such as a directory or a FIFO that O_NONBLOCK let open,
    // gives EINVAL.
    if (!S_ISREG(status.st_mode)) return EINVAL;
    if (static_cast<size_t>(status.st_size) > kMaxStoredFile) return EFBIG;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return static_cast<uint32_t>(errno);
        if (got == 0) return 0;
        content.append(chunk, static_cast<size_t>(got));
        // Checked again while reading because the file can grow after fstat.
        if (content.size() > kMaxStoredFile) return EFBIG;
    }
}

// Loops because write may store only part of the buffer. EINTR retries, and any other failure
// returns its errno with the file partly written.
uint32_t WriteAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return static_cast<uint32_t>(errno);
        done += static_cast<size_t>(wrote);
    }
    return 0;
}

// Writes an owner-only file completely under a temporary name, then renames it into place,
// so a crash never leaves a half-written key or number behind.
uint32_t WriteOwnerOnlyFile(const std::string& directory, const std::string& path, const std::string& content) {
    // A temporary left by an earlier failed run is removed first, because O_EXCL would otherwise
    // refuse to create it.
    const std::string temporary = path + kTemporarySuffix;
    ::unlink(temporary.c_str());
    uint32_t result = 0;
    {
        const FileDescriptor file(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFile));
        if (file.Get() < 0) return static_cast<uint32_t>(errno);
        result = WriteAll(file.Get(), content);
        // fsync before rename, so the name never points at data that is not yet on disk.
        if (result == 0 && ::fsync(file.Get()) != 0) result = static_cast<uint32_t>(errno);
    }
    // The inner scope has already closed the descriptor. On any failure the temporary is removed
    // and the old file, if any, is untouched.
    if (result == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) result = static_cast<uint32_t>(errno);
    if (result != 0) {
        ::unlink(temporary.c_str());
        return result;
    }
    // Syncing the directory makes the rename itself durable. A failure here is not reported; the
    // result is still 0.
    const FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) ::fsync(folder.Get());
    return 0;
}

// A stored key file never carries a pass phrase; refusing one keeps OpenSSL from asking
// for it on the terminal.
int NoPassPhrase(char*, int, int, void*) { return -1; }

}  // namespace

CKeyContainer::CKeyContainer(std::string directory, OSSL_LIB_CTX* library, const IClock& clock)
    : directory_(std::move(directory)), library_(library), clock_(clock) {}

std::string CKeyContainer::KeyFilePath() const { return directory_ + "/" + kContainerName + kKeyFileSuffix; }

std::string CKeyContainer::InstallationFilePath() const { return directory_ + "/" + kInstallationFile; }

uint32_t CKeyContainer::Open() {
    // Cleared first, so a failed Open leaves neither a key nor a path from an earlier call.
    key_.reset();
    failedPath_.clear();
    struct stat status {};
    // A missing directory means no key set. Other stat failures pass their errno through.
    if (::stat(directory_.c_str(), &status) != 0) return errno == ENOENT ? kNteBadKeySet : uint32_t(errno);
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;

    std::string pem;
    const uint32_t read = ReadStoredFile(KeyFilePath(), pem);
    if (read == ENOENT) return 0;  // an empty key set
    if (read != 0) {
        // Permissions, a directory in its place, an I/O error: the key may well be
        // intact, so it is not for the repair to replace.
        failedPath_ = KeyFilePath();
        return read;
    }

    // The size fits int because ReadStoredFile caps it at 1 MiB.
    const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, NoPassPhrase, nullptr, library_, nullptr)
                       : nullptr);
    const EvpPkeyCtxPtr check(key ? EVP_PKEY_CTX_new_from_pkey(library_, key.get(), nullptr) : nullptr);
    // Three checks, each of which must pass: a context was built (so the PEM parsed), the key is
    // RSA, and its public and private halves match. A failure clears OpenSSL's error queue so
    // later calls do not see stale errors. failedPath_ stays empty, because the file itself was
    // readable.
    if (!check || !EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_pairwise_check(check.get()) != 1) {
        ERR_clear_error();
        return kNteBadKeyState;
    }
    key_ = std::move(key);
    return 0;
}

uint32_t CKeyContainer::CreateKeySet() {
    struct stat status {};
    // lstat, so even a link standing at the key file's name counts as an existing key set.
    if (::lstat(KeyFilePath().c_str(), &status) == 0) return kNteExists;
    // An existing directory is accepted as is. mkdir does not change its mode.
    if (::mkdir(directory_.c_str(), kOwnerOnlyDirectory) != 0 && errno != EEXIST) return static_cast<uint32_t>(errno);
    // Confirms the name is a directory, for example when mkdir failed with EEXIST because a
    // regular file holds that name.
    if (::stat(directory_.c_str(), &status) != 0) return static_cast<uint32_t>(errno);
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

void CKeyContainer::Close() { key_.reset(); }

uint32_t CKeyContainer::DeleteKeySet(std::string& movedTo) {
    key_.reset();
    movedTo.clear();
    const std::string keyFile = KeyFilePath();
    const std::time_t now = clock_.WallTime();
    std::tm local{};
    char date[32];
    if (::localtime_r(&now, &local) == nullptr || std::strftime(date, sizeof date, "%Y%m%d-%H%M%S", &local) == 0)
        return kNteFail;
    // A link never replaces what is there: a second repair within the same second gets
    // the next free number instead of overwriting the first one's key.
    for (int attempt = 0; attempt < kMaxAsideNames; ++attempt) {
        std::string aside = keyFile + kAsideInfix + date;
        if (attempt > 0) aside += "-" + std::to_string(attempt);
        // link refuses an existing name, and the key file is removed only after the link succeeds.
        // The key therefore always exists under at least one name. A clash moves on to the next
        // suffix.
        if (::link(keyFile.c_str(), aside.c_str()) != 0) {
            if (errno == EEXIST) continue;
            // ENOENT means there is no key file to move, which is reported as kNteBadKeySet.
            return errno == ENOENT ? kNteBadKeySet : uint32_t(errno);
        }
        // If the original cannot be removed, the aside link is removed again, leaving the key set
        // as it was.
        if (::unlink(keyFile.c_str()) != 0) {
            const uint32_t error = static_cast<uint32_t>(errno);
            ::unlink(aside.c_str());
            return error;
        }
        movedTo = aside;
        return 0;
    }
    // Reached only when all 100 names for this second are taken.
    return EEXIST;
}

uint32_t CKeyContainer::GetExchangeKey(EVP_PKEY*& key) const {
    // A borrowed pointer; key_ keeps ownership.
    key = key_.get();
    return key_ ? 0 : kNteNoKey;
}

uint32_t CKeyContainer::GenerateExchangeKey(int bits) {
    const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(library_, "RSA", nullptr));
    EVP_PKEY* generated = nullptr;
    // bits is passed to OpenSSL as given. Any failing step, including one rejected by the size
    // check, gives kNteFail.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_generate(ctx.get(), &generated) != 1)
        return kNteFail;
    EvpPkeyPtr key(generated);

    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey_ex(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr, library_,
                                            nullptr) != 1)
        return kNteFail;
    char* data = nullptr;
    // The pointer is into the BIO's own buffer, so it is copied into pem before the BIO is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    std::string pem(data, static_cast<size_t>(length));
    const uint32_t written = WriteOwnerOnlyFile(directory_, KeyFilePath(), pem);
    OPENSSL_cleanse(pem.data(), pem.size());
    if (written != 0) return written;
    // The loaded pair changes only after the file is stored, so a failed write leaves the previous
    // pair loaded.
    key_ = std::move(key);
    return 0;
}

uint32_t CKeyContainer::LoadInstallationNumber(std::string& number) {
    number.clear();
    std::string stored;
    const uint32_t read = ReadStoredFile(InstallationFilePath(), stored);
    if (read == 0) {
        while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r')) stored.pop_back();
        uint32_t value = 0;
        const auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), value);
        // The whole text must parse as an unsigned 32-bit value, be non-zero and have no leading
        // zero. For example, "42" is accepted, while "042", "0", "4294967296", "-1" and "" are
        // rejected. ec is tested before stored[0], so an empty text is never indexed.
        if (ec != std::errc() || end != stored.data() + stored.size() || value == 0 || stored[0] == '0')
            return kNteBadData;
        number = stored;
        return 0;
    }
    if (read != ENOENT) return read;

    uint32_t value = 0;
    // Zero is redrawn, so a new number is never 0 and passes the check above when read back.
    while (value == 0) {
        if (RAND_bytes_ex(library_, reinterpret_cast<unsigned char*>(&value), sizeof value, 0) != 1) return kNteFail;
    }
    const std::string text = std::to_string(value);
    const uint32_t written = WriteOwnerOnlyFile(directory_, InstallationFilePath(), text + "\n");
    if (written != 0) return written;
    // number is set only once the file is written, so a failed write returns nothing.
    number = text;
    return 0;
}

std::vector<std::string> CKeyContainer::SecretPaths() const {
    return {directory_, KeyFilePath(), InstallationFilePath()};
}

}  // namespace halvex
