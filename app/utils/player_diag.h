#pragma once
// Short, safe diagnostic texts of the players: the standard player's recovery history as one
// line, two-letter recovery reason codes, the URL form of a stream and cleaned tokens. What
// these return never holds a URL's "://" nor characters outside a small fixed set, so it can
// be shown to the user and sent in reports.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace ombrix {

struct PlayerDiagInputs {
  std::optional<double> ahead;   // seconds buffered ahead of the position
  std::optional<qint64> openMs;  // duration of the last open
  QString reason;                // the last recovery reason
  int n = 0;                     // recoveries so far
  QString rung;                  // "embed", "copyBack" or "software"
  int step = 0;                  // URL step
  std::optional<qint64> stopMs;  // duration of the last stop
  std::optional<qint64> up;      // whole seconds since the screen started
  QString urlForm;               // PlayerDiag::urlForm of the open URL
};

class PlayerDiag {
public:
  static constexpr int kLineMax = 120;
  static constexpr int kWedgeMax = 160;

  // "-" for no text; characters outside [A-Za-z0-9._-] become "_"; at most max characters.
  static QString token(const std::optional<QString>& text, int max = 40);
  // An engine message as the log shows it: redacted, one line of ordinary words, at most max
  // characters ("-" for none). Tokens would turn a whole sentence into one opaque word.
  static QString logText(const QString& text, int max = 160);
  static QString urlForm(const QString& url);  // "m3u8", "ts" or "other"
  static QString reasonCode(const QString& reason);
  static QString line(const PlayerDiagInputs& in);
  static QString wedgeDetail(const QString& line, const QString& reason);
};

}  // namespace ombrix
