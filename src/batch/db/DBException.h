#pragma once

#include <string>
#include <utility>

#include "base/Exception.h"

namespace halvex {

// The one exception callers of the database access layer catch: every failure of
// mvCDatabase and mvCRecordset arrives as this type, with the text in m_strError.
// Thrown by value and caught by reference (catch (const mvCDBException& e)); there is
// nothing to free. Callers log the text and answer with a result code.
class mvCDBException : public mvException {
public:
    explicit mvCDBException(const std::string& error) : mvException(error), m_strError(error) {}

    std::string m_strError;
};

// Runs one operation of the layer and turns any foundation exception raised below it
// into mvCDBException with the same text.
template <class Operation>
decltype(auto) TranslateDbErrors(Operation&& operation) {
    try {
        return std::forward<Operation>(operation)();
    } catch (const mvCDBException&) {
        throw;
    } catch (const mvException& e) {
        throw mvCDBException(e.GetMessage());
    }
}

}  // namespace halvex
