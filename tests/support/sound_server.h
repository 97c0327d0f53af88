#pragma once
// A sound server for programs that play through libmpv: people play with sound, and then libmpv
// runs on the audio clock. scripts/test.sh starts one for the whole run (PULSE_SERVER); a
// program run on its own that plays starts a private one (scripts/sound_server.sh: PulseAudio
// with a null sink, in a folder of its own) and stops it by its PID when it ends. Should the
// program be killed, the script's watcher stops the server.
#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>


namespace ombrix::test {

// Set (before main) by the programs that play: OMBRIX_TEST_PLAYS_SOUND below.
inline bool& soundWanted() {
  static bool wanted = false;
  return wanted;
}

class SoundServer {
public:
  // Gives the process a sound server in `dir` unless PULSE_SERVER names one already; call before
  // any thread reads the environment. Returns the server's address, empty when none came up (a
  // player then plays without sound, as on a machine without a sound device).
  static QByteArray ensure(const QString& dir) {
    if (const QByteArray given = qgetenv("PULSE_SERVER"); !given.isEmpty()) return given;
    QProcess start;
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(QStringLiteral("bash"), {script(), QStringLiteral("start"), dir,
                                         QString::number(QCoreApplication::applicationPid())});
    // The script gives up on a server that does not answer within 10 s.
    if (!start.waitForFinished(30000) || start.exitStatus() != QProcess::NormalExit || start.exitCode() != 0) {
      start.kill();
      start.waitForFinished(5000);
      return {};
    }
    const QByteArray server = start.readAllStandardOutput().trimmed();
    if (!server.startsWith("unix:")) return {};
    qputenv("PULSE_SERVER", server);
    ownDir() = dir;
    return server;
  }

  // Stops the server ensure() started (none when it found one).
  static void stop() {
    if (ownDir().isEmpty()) return;
    QProcess::execute(QStringLiteral("bash"), {script(), QStringLiteral("stop"), ownDir()});
    ownDir().clear();
  }

private:
  static QString script() { return QStringLiteral(OMBRIX_SOURCE_DIR "/scripts/sound_server.sh"); }
  static QString& ownDir() {
    static QString dir;
    return dir;
  }
};

}  // namespace ombrix::test

// At namespace scope in one source file of a test program that plays through libmpv.
#define OMBRIX_TEST_PLAYS_SOUND() \
  [[maybe_unused]] static const bool ombrixTestPlaysSound = (::ombrix::test::soundWanted() = true)
