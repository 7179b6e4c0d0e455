#pragma once
// Setting page: links, wall and targets.

#include "page_dlg.h"

class CSetupDlg : public CPageDlg {
    Q_OBJECT
public:
    explicit CSetupDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
};
