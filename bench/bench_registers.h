#pragma once
// The payroll register and the year's summary, measured in bench-report's run beside the
// month's payslips: see bench_registers.cpp.
#include <QString>

#include <functional>

// connection: the generated database (1,000 employees × 120 months). payslipPageMs: one page of
// the month's payslips PDF; monthPageOne: shows the month's page 1 in its preview and returns
// the milliseconds it took.
void benchRegisters(const QString& connection, const QString& folder, double payslipPageMs,
                    const std::function<double()>& monthPageOne);
