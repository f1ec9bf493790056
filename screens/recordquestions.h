#pragma once
// The questions the data sets of the record screens ask through their hooks: moving the pay
// records along with a renumbered employee, and storing again a row deleted elsewhere.
#include "data/dataset/dataset.h"

namespace screens {

// An employee data set (of either screen): its employee number is what the pay records refer
// to, and renumbering an employee who has some asks whether they follow. A number another
// employee holds is said with whose it is; pay records then never move (onRenumberHeld).
void askAboutPayRecords(data::DataSet& employees);

// The row deleted elsewhere whose typed values were kept: store it as a new row, drop the
// values, or go on editing. For an employee data set and for the pay record data set.
data::DataSet::StoreAgain askStoreEmployeeAgain(data::DataSet& employees);
data::DataSet::StoreAgain askStorePayRecordAgain(data::DataSet& payRecords);

} // namespace screens
