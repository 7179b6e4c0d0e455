#pragma once
// Adjustment page: manual controls and readings of one display.

#include "page_dlg.h"

class CAdjustmentDlg : public CPageDlg {
    Q_OBJECT
public:
    explicit CAdjustmentDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
};
