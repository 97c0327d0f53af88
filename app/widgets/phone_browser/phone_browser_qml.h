#pragma once
// The phone browser's pieces as QML sees them:
//   import Ombrix.PhoneBrowser   // PhoneTap, PhoneFocusGroup; singletons PhoneRules, PhoneInput
//   import "qrc:/widgets/phone_browser/qml"   // the cells, chip row, panel, sheet and rail
// PhoneRules answers the sizes and scrolls the views need, so the QML does no arithmetic of
// its own beyond laying out.
#include <QColor>
#include <QObject>
#include <QVariant>
#include <QVariantList>

namespace ombrix {

inline constexpr const char* kPhoneBrowserQmlModule = "Ombrix.PhoneBrowser";

// Registers the types and singletons (idempotent); also installs the input-mode filter.
void registerPhoneBrowserQmlTypes();

class PhoneRules : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  Q_INVOKABLE double chipRowHeight(double textScale) const;
  Q_INVOKABLE double panelRowExtent(double textScale) const;
  Q_INVOKABLE double sheetItemExtent(double textScale) const;
  Q_INVOKABLE double selectionBarHeight(double rowExtent) const;
  // The offset to jump to, or undefined when nothing moves.
  Q_INVOKABLE QVariant chipReveal(double offset, double edgeA, double edgeB, double minOffset, double maxOffset) const;
  Q_INVOKABLE QVariant panelReveal(int index, double rowExtent, double offset, double viewport, double minOffset,
                                   double maxOffset) const;
  Q_INVOKABLE QVariantList railCenters(double height, double inset) const;
  Q_INVOKABLE QVariantMap searchStyle(const QColor& accent) const;
  // Decode sizes by the device's poster sizing: {posterWidth, logoPx, smooth (medium filter
  // quality), fade (the poster fade-in; off on low-tier devices)}.
  Q_INVOKABLE QVariantMap imageSizes() const;
};

}  // namespace ombrix
