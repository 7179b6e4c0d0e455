#pragma once
// The owner-styled flat button of the skin: solid face, text colour and a
// hot text colour under the mouse, optional image left of the text, optional
// hand cursor, or fully transparent (a hot spot over the background art).

#include <QColor>
#include <QPixmap>
#include <QPushButton>

#include "ui/skin_colors.h"

class CFlatButton : public QPushButton {
    Q_OBJECT
public:
    explicit CFlatButton(QWidget* parent = nullptr);
    CFlatButton(const QString& text, QWidget* parent = nullptr);

    void SetFaceColor(const QColor& c);
    void SetTextColor(const QColor& c);
    void SetTextHotColor(const QColor& c);
    void SetImage(const QPixmap& image);
    void SetTransparent(bool transparent);
    void SetBorderless(bool borderless);
    void SetAlignLeft(bool left);
    void SetHandCursor(bool hand);

    QColor FaceColor() const { return face_; }
    QColor TextColor() const { return text_; }
    QColor TextHotColor() const { return hot_; }
    QPixmap Image() const { return image_; }
    bool IsTransparent() const { return transparent_; }
    bool HasHandCursor() const { return hand_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor face_ = kSkinButtonFace;
    QColor text_ = kSkinPurple;
    QColor hot_ = kSkinHot;
    QPixmap image_;
    bool transparent_ = false;
    bool borderless_ = false;
    bool alignLeft_ = false;
    bool hand_ = false;
};

// A push button's "disable and re-enable" after a click, so that it loses
// its pressed and focused look.
void DropPressedLook(QAbstractButton* button);

// The page push-button look: face RGB(233, 233, 233), text RGB(85, 31, 137),
// hot text RGB(192, 93, 255), in the given font.
void StylePushButton(CFlatButton* button, const QFont& font);
