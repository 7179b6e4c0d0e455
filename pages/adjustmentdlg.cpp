#include "adjustmentdlg.h"

CAdjustmentDlg::CAdjustmentDlg(QWidget* parent) : CPageDlg(parent) {}

bool CAdjustmentDlg::OnInitDialog() { return true; }
