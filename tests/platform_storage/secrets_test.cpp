/*
 * Seals secrets with a key kept in a file, opens them again, and checks how both steps fail. The
 * key file location is static state in Secrets, so the fixture points it into a fresh temporary
 * directory before a test body runs and clears it afterwards. Sealed bytes are the plain bytes
 * plus a fixed overhead, and the text form carries them as base64 behind an "enc1:" marker.
 * Failure to seal shows as an empty result, failure to open as an empty optional.
 */
#include "platform/secrets.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ombrix::testing::fileMode;

using namespace ombrix::platform;

namespace {

// An empty secret still seals to 29 bytes, which keeps it distinct from the empty array protect
// returns on failure.
constexpr int kOverhead = 1 + 12 + 16;  // version, nonce, tag


// A file that cannot be opened reads as empty, so callers compare the size or content with what
// they expect.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Setting the mode after the write makes it exact whatever the umask is. A failed ASSERT leaves
// only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& data, int perms) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
  f.close();
  ::chmod(QFile::encodeName(path).constData(), mode_t(perms));
}

class SecretsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    useKey(keyPath());
  }
  // Runs before _dir is destroyed, so the static path does not outlive the directory it points
  // into.
  void TearDown() override { Secrets::setKeyFileForTests({}); }
  QString keyPath(const char* name = "secrets.key") const { return _dir.filePath(name); }
  static void useKey(const QString& path) { Secrets::setKeyFileForTests(path); }
  QTemporaryDir _dir;
};

TEST_F(SecretsTest, RoundTripsAnyBytesWithAFreshNonce) {
  QByteArray binary;
  // The conversion to char wraps modulo 256, and since 7 is odd the first 256 steps hit each byte
  // value once, NUL included; i = 37 gives 259, stored as 3.
  for (int i = 0; i < 1000; ++i) binary.append(char(i * 7));
  const QByteArray cases[] = {QByteArray(), QByteArray("p"), QByteArray("hunter2 \xc3\xa9"), binary};
  for (const QByteArray& plain : cases) {
    const QByteArray sealed = Secrets::protect(plain);
    ASSERT_EQ(sealed.size(), plain.size() + kOverhead);
    EXPECT_EQ(Secrets::unprotect(sealed), plain);
    // Short inputs prove nothing here: an empty array is contained in any other, and a single byte
    // can turn up in the sealed bytes by chance.
    if (plain.size() >= 4) {
      EXPECT_FALSE(sealed.contains(plain));
    }
    EXPECT_NE(Secrets::protect(plain), sealed);  // random nonce per seal
  }
}

TEST_F(SecretsTest, KeyFileIsPrivateAndReusedAfterRestart) {
  const QByteArray sealed = Secrets::protect("pw");
  EXPECT_EQ(fileMode(keyPath()), 0600);
  EXPECT_EQ(readFile(keyPath()).size(), 32);
  const QByteArray key = readFile(keyPath());

  useKey(keyPath());  // drops the cached key, as a new process would
  EXPECT_EQ(Secrets::unprotect(sealed), QByteArray("pw"));
  // Identical bytes show that the key was loaded again, not generated anew.
  EXPECT_EQ(readFile(keyPath()), key);
}

TEST_F(SecretsTest, AnyAlteredByteIsRejected) {
  const QByteArray sealed = Secrets::protect("account password");
  ASSERT_FALSE(sealed.isEmpty());
  // Version byte, every nonce byte, every ciphertext byte and every tag byte.
  for (int i = 0; i < sealed.size(); ++i) {
    QByteArray bad = sealed;
    // XOR with 1 is certain to change the byte, whatever its value.
    bad[i] = char(bad[i] ^ 0x01);
    EXPECT_FALSE(Secrets::unprotect(bad).has_value()) << "flipped byte " << i;
  }
  // Lengths below 29 cannot even hold the overhead, so this also covers input too short to split
  // into its parts.
  for (int n = 0; n < sealed.size(); ++n) {
    EXPECT_FALSE(Secrets::unprotect(sealed.left(n)).has_value()) << "truncated to " << n;
  }
  EXPECT_FALSE(Secrets::unprotect(sealed + "x").has_value());
}

TEST_F(SecretsTest, AnotherKeyCannotOpen) {
  const QByteArray sealed = Secrets::protect("pw");
  // Nothing has written other.key yet, so the old value must stay closed whether that key is
  // missing or newly made.
  useKey(keyPath("other.key"));
  EXPECT_FALSE(Secrets::unprotect(sealed).has_value());
}

struct BadKeyCase {
  // Doubles as the key file's name, so the cases do not touch each other's files.
  const char* name;
  int size;
  int perms;
};

TEST_F(SecretsTest, UnusableKeyFileFailsWithoutBeingReplaced) {
  const BadKeyCase cases[] = {{"readable_by_group", 32, 0640}, {"readable_by_all", 32, 0644},
                              {"short", 16, 0600},             {"long", 33, 0600},
                              {"empty", 0, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = keyPath(c.name);
    const QByteArray content(c.size, 'k');
    writeFile(path, content, c.perms);
    useKey(path);
    EXPECT_TRUE(Secrets::protect("pw").isEmpty());
    // 40 bytes exceed the overhead of 29, so length alone does not rule this input out.
    EXPECT_FALSE(Secrets::unprotect(QByteArray(40, 'x')).has_value());
    EXPECT_TRUE(Secrets::protectText("pw").isEmpty());  // never the clear text
    // Overwriting a key file that merely has the wrong mode would make whatever was sealed with it
    // unreadable for good.
    EXPECT_EQ(readFile(path), content);
    EXPECT_EQ(fileMode(path), c.perms);
  }
}

// Processes starting together agree on one key.
TEST_F(SecretsTest, ConcurrentFirstUseCreatesOneKey) {
  constexpr int kChildren = 6;
  std::vector<pid_t> pids;
  for (int i = 0; i < kChildren; ++i) {
    // The parent has not sealed anything since SetUp, so the children inherit no cached key and
    // race to create the file.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const QByteArray sealed = Secrets::protect(QByteArray::number(i));
      QFile out(_dir.filePath(QStringLiteral("sealed_%1").arg(i)));
      // A child reports through its exit status, and _exit skips destructors, which would
      // otherwise remove the temporary directory shared with the parent.
      const bool ok = !sealed.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(sealed) == sealed.size();
      out.close();
      ::_exit(ok ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The parent now loads the key from disk; had two children sealed with different keys, at least
  // one value below would not open.
  useKey(keyPath());
  for (int i = 0; i < kChildren; ++i) {
    EXPECT_EQ(Secrets::unprotect(readFile(_dir.filePath(QStringLiteral("sealed_%1").arg(i)))), QByteArray::number(i));
  }
  // The wildcard also catches leftovers of key creation whose names begin with the key file's
  // name.
  EXPECT_EQ(QDir(_dir.path()).entryList({"secrets.key*"}, QDir::Files), QStringList{"secrets.key"});
}

TEST_F(SecretsTest, TextForm) {
  // Empty text stays empty and gets no marker, so an empty result means failure only when the
  // input was not empty.
  EXPECT_EQ(Secrets::protectText(QString()), QString());
  EXPECT_EQ(Secrets::protectText(""), QString());

  // Non-ASCII letters check the encoding, and the marker inside the password must not be mistaken
  // for the one in front.
  const QString pw = QStringLiteral("pä$$ wörd:enc1:");
  const QString stored = Secrets::protectText(pw);
  EXPECT_TRUE(stored.startsWith("enc1:"));
  EXPECT_TRUE(Secrets::isProtectedText(stored));
  EXPECT_FALSE(stored.contains(pw));
  EXPECT_EQ(Secrets::unprotectText(stored), pw);

  // A legacy clear value is returned as it is.
  EXPECT_FALSE(Secrets::isProtectedText("hunter2"));
  EXPECT_EQ(Secrets::unprotectText("hunter2"), QStringLiteral("hunter2"));
  EXPECT_EQ(Secrets::unprotectText(""), QString(""));

  // Sealed but unreadable: nullopt, never the stored text.
  EXPECT_FALSE(Secrets::unprotectText("enc1:").has_value());
  EXPECT_FALSE(Secrets::unprotectText("enc1:***not base64***").has_value());
  // Skips the five characters of "enc1:" to reach the base64 part.
  QByteArray raw = QByteArray::fromBase64(stored.mid(5).toLatin1());
  // The changed bytes are encoded again as valid base64, so the refusal has to come from opening
  // them, not from decoding.
  raw[raw.size() - 1] = char(raw[raw.size() - 1] ^ 0x80);
  EXPECT_FALSE(Secrets::unprotectText("enc1:" + QString::fromLatin1(raw.toBase64())).has_value());
}

}  // namespace
