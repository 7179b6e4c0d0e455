#pragma once
// Common base of the three pages: a child of the main window's page area
// that paints its background bitmap tiled from the top-left corner.

#include <QWidget>

class CPageDlg : public QWidget {
    Q_OBJECT
public:
    explicit CPageDlg(QWidget* parent = nullptr);

    // Builds the page's controls from the application state.
    virtual bool OnInitDialog() { return true; }
    // The page is about to go (another page, the home spot, the window
    // closing): it winds down what it has under way while it still can.
    virtual void Leave() {}

    void SetBackgroundImage(int bitmapId);
    int BackgroundImage() const { return background_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A page's free area is its own: pressing it does not drag the window.
    void mousePressEvent(QMouseEvent* event) override;

private:
    int background_ = 0;
};
