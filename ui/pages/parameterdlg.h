#pragma once
// The parameter page: a placeholder that no control opens.

#include <QLabel>

#include "page_dlg.h"

class CParameterDlg : public CPageDlg {
    Q_OBJECT
public:
    explicit CParameterDlg(QWidget* parent = nullptr) : CPageDlg(parent) {
        auto* text = new QLabel(QStringLiteral("Parameter Dialog"), this);
        text->move(16, 16);
    }
};
