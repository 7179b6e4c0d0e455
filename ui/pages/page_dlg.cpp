/*
 * Keeps a page's bitmap id and paints it, falling back to the palette's window colour when the
 * pixmap is null.
 */
#include "page_dlg.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/resources/artwork.h"

CPageDlg::CPageDlg(QWidget* parent) : QWidget(parent) {}

void CPageDlg::SetBackgroundImage(int bitmapId) {
    background_ = bitmapId;
    update();
}

void CPageDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPixmap pm = artwork::Bitmap(background_);
    if (pm.isNull()) p.fillRect(rect(), palette().window());
    else p.drawTiledPixmap(rect(), pm);
}

// An accepted press does not travel on to the parent.
void CPageDlg::mousePressEvent(QMouseEvent* event) { event->accept(); }
