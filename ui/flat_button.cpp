/*
 * Draws a push button by hand instead of through the widget style. The setters store a colour,
 * image or flag and call update(), and the next paintEvent reads them all, so several changes in a
 * row cost one repaint. Painting goes from back to front: face, border, image, text, focus frame.
 */
#include "flat_button.h"
#include "ui/skin_colors.h"

#include <QPainter>
#include <QStyleOptionButton>

CFlatButton::CFlatButton(QWidget* parent) : QPushButton(parent) {
    // Makes Qt repaint on enter and leave, which the hover colours in paintEvent rely on.
    setAttribute(Qt::WA_Hover);
    setFlat(true);
    setAutoDefault(false);
    // A mouse click doesn't take the focus, so the dotted frame appears for keyboard users.
    setFocusPolicy(Qt::TabFocus);
}

CFlatButton::CFlatButton(const QString& text, QWidget* parent) : CFlatButton(parent) { setText(text); }

void CFlatButton::SetFaceColor(const QColor& c) { face_ = c; update(); }
void CFlatButton::SetTextColor(const QColor& c) { text_ = c; update(); }
void CFlatButton::SetTextHotColor(const QColor& c) { hot_ = c; update(); }
void CFlatButton::SetImage(const QPixmap& image) { image_ = image; update(); }
void CFlatButton::SetBorderless(bool borderless) { borderless_ = borderless; update(); }
void CFlatButton::SetAlignLeft(bool left) { alignLeft_ = left; update(); }

// Also drops the border and the focus frame, leaving image and text over the parent.
void CFlatButton::SetTransparent(bool transparent) {
    transparent_ = transparent;
    setAttribute(Qt::WA_NoSystemBackground, transparent);
    setAttribute(Qt::WA_TranslucentBackground, transparent);
    update();
}

void CFlatButton::SetHandCursor(bool hand) {
    hand_ = hand;
    if (hand) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
}

void CFlatButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    const bool hot = underMouse() && isEnabled();
    if (!transparent_) {
        QColor face = face_;
        if (isDown()) face = face.darker(112);
        p.fillRect(r, face);
        if (!borderless_) {
            p.setPen(face.darker(hot ? 135 : 118));
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    }
    // x is where the text area begins. With a 20 pixel image, left-aligned text starts at 14 + 20
    // + 10 = 44; otherwise the image sits at 4 and the text is centred from 28 to the right edge.
    int x = alignLeft_ ? 14 : 0;
    if (!image_.isNull()) {
        const int iy = (r.height() - image_.height()) / 2;
        p.drawPixmap(x + (alignLeft_ ? 0 : 4), iy, image_);
        x += image_.width() + (alignLeft_ ? 10 : 8);
    }
    if (!text().isEmpty()) {
        QColor ink = hot ? hot_ : text_;
        if (!isEnabled()) ink = QColor(150, 150, 150);
        p.setPen(ink);
        p.setFont(font());
        const QRect textRect = alignLeft_ ? r.adjusted(x, 0, -6, 0) : r.adjusted(x, 0, 0, 0);
        p.drawText(textRect, (alignLeft_ ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter, text());
    }
    if (hasFocus() && !transparent_ && !borderless_) {
        QPen pen(text_, 1, Qt::DotLine);
        p.setPen(pen);
        p.drawRect(r.adjusted(3, 3, -4, -4));
    }
}

// Disabling makes Qt release a held button. The button ends up enabled even if it was disabled
// before.
void DropPressedLook(QAbstractButton* button) {
    button->setEnabled(false);
    button->setEnabled(true);
    button->clearFocus();
}

void StylePushButton(CFlatButton* button, const QFont& font) {
    button->SetFaceColor(kSkinButtonFace);
    button->SetTextColor(kSkinPurple);
    button->SetTextHotColor(kSkinHot);
    button->setFont(font);
}
