#pragma once

#include <exception>
#include <string>

#include "faults/CException.h"
#include "faults/SeException.h"
#include "report/Report.h"

namespace vocari {

// The report operations for caught exceptions, next to reportMessage and reportError of
// Report.h. Any thread; they never throw.

// "<ex><msg>" the exception's message "</msg></ex>" with no outer message.
void reportCException(const std::string& location, const CException& exception) noexcept;
void reportCException(const std::string& location, const std::exception& exception) noexcept;
// The message, then the fault, register and stack blocks, each after CR LF.
void reportSeException(const std::string& location, const CSeException& exception) noexcept;

// The messenger user number that reports carry ("tkid"); set at start and on a re-login.
void setReportUserNumber(int userNumber) noexcept;
int reportUserNumber() noexcept;

// The program's version text ("1.0.0.14"), as compiled in.
std::string programVersion();

}  // namespace vocari
