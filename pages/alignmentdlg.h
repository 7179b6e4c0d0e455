#pragma once
// Calibration page: the display-by-display calibration of the wall.

#include "page_dlg.h"

class CAlignmentDlg : public CPageDlg {
    Q_OBJECT
public:
    explicit CAlignmentDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
};
