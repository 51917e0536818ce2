#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlmip {

// The parameters of a query ("study=1&angle=30&mode=mip"), percent-decoded ('+' is a space), in
// their order. Throws ApiError (400) for a malformed escape, a name given twice, a control
// character in a name or value, a name without '=' or more than ServeLimits allow.
class QueryParameters {
public:
    static QueryParameters parse(std::string_view query);

    // The value of name, or null when it was not given.
    const std::string* find(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& getEntries() const { return entries; }

private:
    std::vector<std::pair<std::string, std::string>> entries;
};

} // namespace vlmip
