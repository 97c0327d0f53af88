// The kit's dialogs and input parts rendered off screen at a television's sizes (and the phone
// form where the phone shows them), left to right and mirrored: they load without a warning,
// nothing is drawn over anything, and the keypad and dots read left to right always.
#include "input_test_support.h"
#include "support/render_sweep.h"
#include "support/text_ink_check.h"
#include "ui/engine/render_harness.h"
#include "ui/kit/app_status_bar.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/pin_pad_dialog.h"
#include "ui/kit/code_keypad.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "ui/kit/tovra_text_prompt.h"
#include "ui/kit/tv_keyboard.h"
#include "ui/kit/tv_search_field.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>

namespace ombrix::kit::testing {
namespace {

QString renderDir(const QTemporaryDir& tmp) {
  const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  if (out.isEmpty()) return tmp.path();
  QDir().mkpath(out);
  return out;
}

// Repeater delegates are children of their row only as items, so search the item tree.
QQuickItem* findItemNamed(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItemNamed(child, name)) return found;
  }
  return nullptr;
}

struct Rendered {
  QImage image;
  QStringList errors;
  std::unique_ptr<ui::RenderHarness> harness;
  QQuickItem* find(const QString& name) const {
    return findItemNamed(harness->view()->rootObject(), name);
  }
  double x(const QString& name) const {
    QQuickItem* item = find(name);
    return item ? item->mapToScene(QPointF(0, 0)).x() : -1;
  }
};

// One frame of a dialog drawn by renderDialogs, for its checks.
struct Frame {
  const render_check::Shot& shot;
  QQuickItem* find(const QString& name) const { return findItemNamed(shot.root, name); }
  double x(const QString& name) const {
    QQuickItem* item = find(name);
    return item ? item->mapToScene(QPointF(0, 0)).x() : -1;
  }
};

bool loadDialog(ui::RenderHarness& harness, const char* qml, QObject* model, bool rtl, const QString& modelProperty) {
  const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/ui_kit_input/qml/DialogRenderHost.qml"));
  return harness.load(host, {{"source", QUrl(QString::fromLatin1(qml))},
                             {"viewModel", QVariant::fromValue(model)},
                             {"rtl", rtl},
                             {"modelProperty", modelProperty}});
}

// One size, left to right: for the checks of a particular window.
Rendered renderDialog(const char* qml, QObject* model, const QString& png, const QString& modelProperty, QSize size) {
  Rendered r;
  r.harness = std::make_unique<ui::RenderHarness>(size);
  if (!loadDialog(*r.harness, qml, model, false, modelProperty)) {
    r.errors = r.harness->errors();
    return r;
  }
  r.image = r.harness->grab();
  r.errors = r.harness->errors();
  for (const QString& o : render_check::overlaps(r.harness->view()->rootObject()))
    r.errors << QStringLiteral("over each other: ") + o;
  for (const QString& m : render_check::misplacedTexts(r.harness->view()->rootObject()))
    r.errors << QStringLiteral("text off its control: ") + m;
  QTemporaryDir tmp;
  r.image.save(renderDir(tmp) + "/" + png);
  return r;
}

// The dialog at a television's sizes and, where the phone shows it too, the phone form, left
// to right and mirrored; `look` checks each frame. A warning, or a control or text drawn over
// another, fails.
void renderDialogs(const char* qml, QObject* model, const QString& name, const std::function<void(const Frame&)>& look,
                   const QList<QSize>& sizes = render_check::tvAndPhoneSizes(),
                   const QString& modelProperty = QStringLiteral("viewModel")) {
  render_check::Sweep sweep;
  sweep.name = name;
  sweep.sizes = sizes;
  sweep.load = [&](ui::RenderHarness& harness, bool rtl) { return loadDialog(harness, qml, model, rtl, modelProperty); };
  sweep.look = [&](const render_check::Shot& shot) {
    SCOPED_TRACE(shot.label.toStdString());
    look(Frame{shot});
  };
  const QStringList faults = render_check::sweep(sweep);
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

TEST(InputRender, PinPadRendersWithItsKeypadLeftToRightInEveryLanguage) {
  InputHarness t;
  t.scope.reduceMotion(true);
  t.setPin("1234");
  PinPadModel* pad = nullptr;
  auto shown = PinPadModel::show(t.host(), *t.service, PinPadMode::verify, QStringLiteral("Adult content is locked"),
                                 AppLocalizations::forLanguageCode("en"), &pad);
  t.h.tap(Qt::Key_1, "1");
  t.h.tap(Qt::Key_2, "2");
  renderDialogs("qrc:/ui/kit/qml/PinPadDialog.qml", pad, "pin_pad", [](const Frame& r) {
    ASSERT_NE(r.find("pin-dot-3"), nullptr);
    EXPECT_LT(r.x("pin-key-1"), r.x("pin-key-3"));
    EXPECT_LT(r.x("pin-dot-0"), r.x("pin-dot-3"));
    // The focused key (5) carries the white ring; 4 does not.
    QQuickItem* five = r.find("pin-key-5");
    ASSERT_NE(five, nullptr);
    const QPointF edge = five->mapToScene(QPointF(1, five->height() / 2));
    EXPECT_GT(qGray(r.shot.image.pixel(edge.toPoint())), 200);
  });
}

TEST(InputRender, ConfirmDialogRendersWithItsListsAndButtons) {
  InputHarness t;
  t.scope.reduceMotion(true);
  ConfirmOptions o;
  o.title = "Remove playlist?";
  o.body = "The playlist and its downloads go from this device.";
  o.confirmLabel = "Remove";
  o.cancelLabel = "Cancel";
  o.icon = "delete_outline";
  o.tone = TovraTone::danger;
  o.removes = QStringList{"The playlist", "Its guide"};
  o.keeps = QStringList{"Favourites", "Settings"};
  TovraConfirmDialog* dialog = nullptr;
  auto shown = TovraConfirmDialog::show(t.host(), o, &dialog);
  renderDialogs("qrc:/ui/kit/qml/TovraConfirmDialog.qml", dialog, "confirm", [](const Frame& r) {
    QQuickItem* removes = r.find("removesBlock");
    QQuickItem* keeps = r.find("keepsBlock");
    ASSERT_TRUE(removes && keeps);
    // 560 px dialog: the two blocks stand side by side.
    EXPECT_EQ(removes->mapToScene(QPointF(0, 0)).y(), keeps->mapToScene(QPointF(0, 0)).y());
    const bool cancelFirst = r.x("tovra-confirm-cancel") < r.x("tovra-confirm-ok");
    EXPECT_EQ(cancelFirst, !r.shot.rtl);
  });
}

// The remote's keyboard and the pairing keypad are television parts; the prompt shows on both.
TEST(InputRender, KeyboardKeypadAndPromptRenderLeftToRightWhereTheyMust) {
  InputHarness t;
  t.scope.reduceMotion(true);
  ui::TextFieldModel text;
  text.setText("news");
  TvKeyboardPanelModel* kb = nullptr;
  TvKeyboardConfig kbConfig;
  kbConfig.labels = TvKeyboardLabels::from(AppLocalizations::forLanguageCode("de"));
  auto keyboard = TvKeyboardPanelModel::show(t.host(), &text, kbConfig, &kb);
  CodeKeypadModel keypad;
  keypad.setReady(true);
  renderDialogs("qrc:/ui/kit/qml/TvKeyboardPanel.qml", kb, "keyboard", [](const Frame& k) {
    EXPECT_LT(k.x("tvkb-key-1-0"), k.x("tvkb-key-1-9"));
    ASSERT_NE(k.find("tvkb-key-4-3"), nullptr);
    // Icon keys carry their names for a screen reader, in the panel's language.
    ASSERT_NE(k.find("tvkb-key-2-9"), nullptr);
    EXPECT_EQ(k.find("tvkb-key-2-9")->property("accessibleLabel").toString(), QStringLiteral("Löschen"));
    EXPECT_EQ(k.find("tvkb-key-4-2")->property("accessibleLabel").toString(), QStringLiteral("Leerzeichen"));
    EXPECT_EQ(k.find("tvkb-key-1-0")->property("accessibleLabel").toString(), QStringLiteral("q"));
  }, render_check::kTvSizes);
  renderDialogs("qrc:/ui/kit/qml/CodeKeypad.qml", &keypad, "code_keypad", [&](const Frame& c) {
    EXPECT_EQ(keypad.columns(), 8);
    EXPECT_LT(c.x("code-key-0"), c.x("code-key-7"));
    EXPECT_LT(c.x("code-key-backspace"), c.x("code-key-connect"));
  }, render_check::kTvSizes, QStringLiteral("model"));
  t.h.down(ui::keys::Escape);
  ASSERT_TRUE(settleTask(keyboard));

  TextPromptOptions o;
  o.title = "Rename playlist";
  o.initialText = "Living room";
  TovraTextPromptDialog* prompt = nullptr;
  auto asked = TovraTextPromptDialog::show(t.host(), o, AppLocalizations::forLanguageCode("en"), &prompt);
  renderDialogs("qrc:/ui/kit/qml/TovraTextPrompt.qml", prompt, "text_prompt", [](const Frame& p) {
    if (!p.shot.rtl) {
      EXPECT_LT(p.x("tovra-prompt-paste"), p.x("tovra-prompt-done"));
    }
  });
}

// A small window and a long body: the dialog stays inside the window with its buttons
// showing, and Down moves the text, not the focus.
TEST(InputRender, ConfirmDialogScrollsTextTallerThanTheWindow) {
  InputHarness t;
  t.scope.reduceMotion(true);
  ConfirmOptions o;
  o.title = "Reset everything?";
  QStringList lines;
  for (int i = 1; i <= 30; ++i) lines << QStringLiteral("Line %1 of a long explanation that wraps in the dialog.").arg(i);
  o.body = lines.join('\n');
  o.confirmLabel = "Reset";
  o.cancelLabel = "Cancel";
  o.icon = "restart_alt";
  TovraConfirmDialog* dialog = nullptr;
  auto shown = TovraConfirmDialog::show(t.host(), o, &dialog);
  const QSize window(1280, 360);
  Rendered r = renderDialog("qrc:/ui/kit/qml/TovraConfirmDialog.qml", dialog, "confirm_scroll.png",
                            QStringLiteral("viewModel"), window);
  ASSERT_FALSE(r.image.isNull()) << r.errors.join('\n').toStdString();
  EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('\n').toStdString();
  QQuickItem* surface = r.find("confirmSurface");
  QQuickItem* scroll = r.find("confirmScroll");
  QQuickItem* cancel = r.find("tovra-confirm-cancel");
  ASSERT_TRUE(surface && scroll && cancel);
  const QRectF s = surface->mapRectToScene(QRectF(0, 0, surface->width(), surface->height()));
  EXPECT_GE(s.top(), 0);
  EXPECT_LE(s.bottom(), window.height());
  const QRectF c = cancel->mapRectToScene(QRectF(0, 0, cancel->width(), cancel->height()));
  EXPECT_GT(c.height(), 20);
  EXPECT_LE(c.bottom(), s.bottom());
  EXPECT_GT(scroll->property("contentHeight").toDouble(), scroll->height());
  ASSERT_TRUE(dialog->scrollable());  // the view reported both heights
  EXPECT_EQ(scroll->property("contentY").toDouble(), 0);

  t.h.tap(ui::keys::ArrowDown);
  t.h.tap(ui::keys::ArrowDown);
  r.harness->grab();
  EXPECT_EQ(dialog->scrollY(), 2 * TovraConfirmDialog::kScrollStep);
  EXPECT_EQ(scroll->property("contentY").toDouble(), dialog->scrollY());
  EXPECT_EQ(dialog->focusId(), "cancel");
  for (int i = 0; i < 100; ++i) t.h.tap(ui::keys::ArrowDown);
  r.harness->grab();
  EXPECT_DOUBLE_EQ(scroll->property("contentY").toDouble(),
                   scroll->property("contentHeight").toDouble() - scroll->height());
}

// The edit hint shows where the field's own font says it fits, and the drawn hint is then
// not cut; one pixel narrower, the plain hint shows.
TEST(InputRender, SearchFieldShowsTheEditHintOnlyWhereItFitsUncut) {
  InputHarness t;
  t.scope.reduceMotion(true);
  ui::TextFieldModel text;
  TvSearchFieldConfig config;
  config.hint = QStringLiteral("Search");
  config.editHint = QStringLiteral("Press OK to type");
  TvSearchFieldModel field(text, config, t.host());
  field.focusNode().setParent(&t.h.navigator().currentRoute()->focusScope());
  field.requestFocus();
  ASSERT_TRUE(field.looksFocused());
  int narrowest = 0;
  for (int w = 60; w < 600 && narrowest == 0; ++w) {
    if (TvSearchFieldModel::hintFits(config.editHint, w, config.style)) narrowest = w;
  }
  ASSERT_GT(narrowest, 100);
  for (const int width : {narrowest, narrowest - 1}) {
    SCOPED_TRACE(width);
    Rendered r = renderDialog("qrc:/ui/kit/qml/TvSearchField.qml", &field, QStringLiteral("search_field_%1.png").arg(width),
                              QStringLiteral("field"), QSize(width, 34));
    ASSERT_FALSE(r.image.isNull()) << r.errors.join('\n').toStdString();
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('\n').toStdString();
    QQuickItem* hint = r.find("searchHint");
    ASSERT_NE(hint, nullptr);
    if (width == narrowest) {
      EXPECT_EQ(hint->property("text").toString(), config.editHint);
      EXPECT_LE(hint->implicitWidth(), hint->width());
    } else {
      EXPECT_EQ(hint->property("text").toString(), config.hint);
    }
  }
}

// The kit's small controls with a text (value pills, the status pill, a dialog button, a picker
// row, the search field typed in and showing its hint), in English and mirrored in Arabic at each
// size: each text's letters stay inside its control and sit at its middle, whichever font draws
// them.
TEST(InputRender, KitControlsCentreTheirTextInEnglishAndArabic) {
  InputHarness t;
  t.scope.reduceMotion(true);
  struct Language {
    const char* code;
    const char* typed;
    const char* hint;
  };
  const Language languages[] = {{"en", "Sky news", "Search channels"}, {"ar", "قناة الجزيرة", "ابحث في القنوات"}};
  struct Models {
    ui::TextFieldModel typedText, emptyText;
    std::unique_ptr<TvSearchFieldModel> typed, empty;
    AppStatusState status;
    GlowFocusCardModel button;
  };
  std::vector<std::unique_ptr<Models>> models;
  for (const Language& l : languages) {
    auto m = std::make_unique<Models>();
    TvSearchFieldConfig config;
    config.hint = QString::fromUtf8(l.hint);
    m->typedText.setText(QString::fromUtf8(l.typed));
    m->typed = std::make_unique<TvSearchFieldModel>(m->typedText, config, t.host());
    m->empty = std::make_unique<TvSearchFieldModel>(m->emptyText, config, t.host());
    m->status.update(true, std::nullopt, AppLocalizations::forLanguageCode(QString::fromLatin1(l.code)));
    models.push_back(std::move(m));
  }
  render_check::Sweep sweep;
  sweep.name = QStringLiteral("kit_text_controls");
  sweep.sizes = render_check::tvAndPhoneSizes();
  sweep.load = [&](ui::RenderHarness& harness, bool rtl) {
    Models& m = *models[rtl ? 1 : 0];
    EXPECT_TRUE(m.status.pill());
    auto obj = [](QObject* o) { return QVariant::fromValue(o); };
    return harness.load(QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/ui_kit_input/qml/KitTextControls.qml")),
                        {{"typed", obj(m.typed.get())},
                         {"empty", obj(m.empty.get())},
                         {"status", obj(&m.status)},
                         {"button", obj(&m.button)},
                         {"rtl", rtl}});
  };
  const QStringList faults = render_check::sweep(sweep);
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

}  // namespace
}  // namespace ombrix::kit::testing
