// The application's command dispatcher and the typed registry built beside it at start-up.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/error.hpp"
#include "ipc/command.hpp"
#include "ipc/types.hpp"

namespace ipc {

class CommandTable {
  public:
    CommandTable() = default;
    explicit CommandTable(std::vector<CommandRow> rows);
    // Exact, case-sensitive match; the first row of a name wins.
    const CommandRow* find(std::string_view name) const;
    const std::vector<CommandRow>& rows() const { return rows_; }

  private:
    std::vector<CommandRow> rows_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

// The application's rows, in registration order.
const CommandTable& command_table();

// Takes the call over and answers it (in place, or later from a task on `executor`) when
// the name is known; false, answering nothing, otherwise. The table, and the components
// `contexts` points to, must outlive its tasks.
bool dispatch(const CommandTable& table, Call call, boost::asio::any_io_executor executor,
              const Contexts& contexts = {});
// The application's table, its tasks on `executor`.
bool invoke_handler(Call call, boost::asio::any_io_executor executor,
                    const Contexts& contexts = {});

using Dispatcher = std::function<bool(Call)>;

struct CommandRegistry {
    std::vector<CommandSignature> signatures;
    TypeCollection collection;
    std::shared_ptr<const Dispatcher> dispatcher;
};

std::vector<CommandSignature> collect_command_signatures(const CommandTable& table,
                                                         TypeCollection& c);
// Fails on a name registered twice, or when `extra_types` fails. `extra_types` registers,
// before the signatures, the types that no command names; `late_types` those that must not
// exist when start-up stops on a duplicate.
base::Result<CommandRegistry> build_command_registry(
    const CommandTable& table, Dispatcher dispatcher,
    const std::function<base::Status(TypeCollection&)>& extra_types = {},
    const std::function<void(TypeCollection&)>& late_types = {});
// The application's table, its calls handed `contexts` and their tasks run on `executor`.
base::Result<CommandRegistry> build_command_registry(boost::asio::any_io_executor executor,
                                                     const Contexts& contexts = {});

}  // namespace ipc
