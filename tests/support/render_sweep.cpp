/*
 * Draws a view once per size and direction, each time in a fresh harness, and gathers what goes
 * wrong as labelled strings. A frame is loaded, grabbed, saved as a PNG, checked for overlaps and
 * misplaced texts, then handed to the caller's look. Faults do not stop the sweep; a failed load
 * only skips the rest of its own frame.
 */
#include "render_sweep.h"

#include "support/text_ink_check.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

namespace ombrix::render_check {

QStringList sweep(const Sweep& s) {
  QStringList faults;
  QTemporaryDir tmp;
  // Without the variable the PNGs go to `tmp`, which is deleted with them on return.
  QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  if (out.isEmpty()) out = tmp.path();
  else QDir().mkpath(out);
  for (const QSize size : s.sizes) {
    for (const bool rtl : s.mirrored) {
      const QString label =
          QStringLiteral("%1 %2x%3%4").arg(s.name).arg(size.width()).arg(size.height()).arg(rtl ? " mirrored" : "");
      ui::RenderHarness harness{size};
      const auto errors = [&] {
        for (const QString& e : harness.errors()) faults << QStringLiteral("%1: %2").arg(label, e);
      };
      if (!s.load(harness, rtl) || !harness.view()->rootObject()) {
        faults << QStringLiteral("%1: not loaded").arg(label);
        errors();
        continue;
      }
      // With grabs = 3 this draws two frames and the third is kept; with 1 it draws none.
      for (int i = 1; i < s.grabs; ++i) harness.grab();
      const QImage image = harness.grab();
      if (image.size() != size) faults << QStringLiteral("%1: no image").arg(label);
      image.save(QStringLiteral("%1/%2_%3x%4%5.png")
                     .arg(out, s.name)
                     .arg(size.width())
                     .arg(size.height())
                     .arg(rtl ? QStringLiteral("_rtl") : QString()));
      QQuickItem* root = harness.view()->rootObject();
      for (const QString& o : overlaps(root, s.allowed)) faults << QStringLiteral("%1: over each other: %2").arg(label, o);
      if (s.texts)
        for (const QString& m : misplacedTexts(root, s.symbols)) faults << QStringLiteral("%1: text off its control: %2").arg(label, m);
      // The Shot refers to this round's harness and root, so neither may be used after the round
      // ends.
      if (s.look) s.look(Shot{harness, root, image, size, rtl, label});
      errors();  // the load's, the frame's and any the caller's look brought
    }
  }
  return faults;
}

}  // namespace ombrix::render_check
