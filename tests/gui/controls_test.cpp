// The status bar with its hosted progress bar, and the edit box with the
// browse button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/ButtonEd.h"
#include "controls/KelvaneStatusBar.h"

// Checks the fixed layout of three panels, 400, 203 and 50 pixels wide, where the second panel
// carries a "Progress:" label.
TEST(KelvaneStatusBar, PanelsAndProgressBar) {
  TKelvaneStatusBar bar;
  ASSERT_EQ(bar.PanelCount(), 3);
  EXPECT_EQ(bar.PanelWidth(0), 400);
  EXPECT_EQ(bar.PanelWidth(1), 203);
  EXPECT_EQ(bar.PanelWidth(2), 50);
  EXPECT_EQ(bar.PanelText(1), "Progress:");
  bar.SetPanelText(0, "Building file list ... 3 files found.");
  EXPECT_EQ(bar.PanelText(0), "Building file list ... 3 files found.");
  // Index 7 lies past the three panels, so writing there has no effect and reading it back gives
  // an empty string rather than failing.
  bar.SetPanelText(7, "ignored");
  EXPECT_EQ(bar.PanelText(7), QString());

  // The progress bar is a child of the status bar, 3 pixels from its top and 15 pixels high. The
  // lower bound of 453 pixels keeps it to the right of the 400-pixel first panel.
  QProgressBar* p = bar.ProgressBar();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->parentWidget(), &bar);
  EXPECT_EQ(p->y(), 3);
  EXPECT_EQ(p->height(), 15);
  EXPECT_GE(p->x(), 453);
  // Inside the second panel, after its text, whatever the font.
  for (int size : {8, 12, 16}) {
    // A larger font widens the "Progress:" label. The bar's left edge must move right with the
    // text, and its right edge must still end before the third panel starts.
    QFont font = bar.font();
    font.setPointSize(size);
    bar.setFont(font);
    EXPECT_GE(p->x(), bar.PanelLeft(1) + 3 + bar.fontMetrics().horizontalAdvance("Progress:")) << size;
    EXPECT_LE(p->x() + p->width(), bar.PanelLeft(2)) << size;
  }
  EXPECT_LE(p->x() + p->width(), bar.PanelLeft(2));
  EXPECT_EQ(p->minimum(), 0);
  EXPECT_EQ(p->maximum(), 100);
}

namespace {
// A window with the folder box and one more control after it.
struct EditWindow {
  // The window is declared first, so it exists when the edit and the button are created with it as
  // their parent, and they are destroyed along with it.
  QWidget window;
  TButtonEdit* edit = new TButtonEdit(&window);
  QPushButton* next = new QPushButton("Next", &window);
  EditWindow() {
    edit->setGeometry(8, 8, 433, 21);
    next->setGeometry(8, 40, 75, 25);
    window.resize(460, 80);
    // Showing the window, activating it and processing events gives the widgets their real
    // geometry and lets them take focus, which the focus tests depend on.
    window.show();
    window.activateWindow();
    QApplication::processEvents();
  }
};
}  // namespace

TEST(ButtonEdit, ButtonIsSquareFlushRightAndNoTabStop) {
  EditWindow w;
  QPushButton* b = w.edit->Button();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text(), "...");
  EXPECT_EQ(b->parentWidget(), w.edit);
  EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
  // With the 3D border, the button fills the client height and sits against the client area's top
  // and right edges. Because it is square, its width equals that height.
  const QRect client = w.edit->ClientRect();
  EXPECT_EQ(b->height(), client.height());
  EXPECT_EQ(b->width(), b->height());
  EXPECT_EQ(b->geometry().right(), client.right());
  EXPECT_EQ(b->y(), client.top());
  // A flat border keeps the button a pixel off it.
  w.edit->SetCtl3D(false);
  // With the flat border, the button is 2 pixels shorter than the client area and ends 1 pixel
  // inside its right edge.
  const QRect flat = w.edit->ClientRect();
  EXPECT_EQ(b->height(), flat.height() - 2);
  EXPECT_EQ(b->geometry().right(), flat.right() - 1);
  // Placement follows a size change.
  w.edit->SetCtl3D(true);
  // The border is switched back to 3D before the resize, so the placement is checked against the
  // 3D rule at the new size.
  w.edit->resize(300, 30);
  EXPECT_EQ(b->geometry().right(), w.edit->ClientRect().right());
  EXPECT_EQ(b->height(), w.edit->ClientRect().height());
}

TEST(ButtonEdit, ClickRaisesEventAndReturnsFocusEvenAfterADialog) {
  EditWindow w;
  w.next->setFocus();
  QApplication::processEvents();
  int clicks = 0;
  int emitted = 0;
  // The Qt signal and the callback member are counted separately, so one click must reach each of
  // them exactly once.
  QObject::connect(w.edit, &TCustomButtonEdit::buttonClicked, [&] { ++emitted; });
  w.edit->OnButtonClick = [&] {
    ++clicks;
    QDialog dlg(&w.window);
    auto* other = new QPushButton("OK", &dlg);
    // The zero-delay timer fires inside the dialog's own event loop. It moves focus into the
    // dialog and then closes it, so focus has left the edit by the time the handler returns.
    QTimer::singleShot(0, &dlg, [&] {
      other->setFocus();
      dlg.accept();
    });
    dlg.exec();
  };
  w.edit->Button()->click();
  QApplication::processEvents();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(emitted, 1);
  EXPECT_EQ(QApplication::focusWidget(), w.edit);
}

TEST(ButtonEdit, TabMovesToTheNextControlNotTheButton) {
  EditWindow w;
  w.edit->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), w.edit);
  // Tab is sent straight to the edit. The button takes no focus, so focus skips it and lands on
  // Next.
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(w.edit, &tab);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), w.next);
}
