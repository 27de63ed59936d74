// The "http" plugin of the desktop shell: requests from the page, each address (and each
// redirect it is sent on to) checked against the HTTP scope before it is contacted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "shell/app.hpp"

namespace shell::plugins {

class HttpPlugin : public Plugin {
  public:
    std::string_view name() const override { return "http"; }
    void commands(CommandTable& table) override;

    struct Request;

  private:
    std::uint64_t add(std::shared_ptr<Request> request);
    std::shared_ptr<Request> take(std::uint64_t rid);

    std::mutex mutex_;
    std::uint64_t next_rid_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Request>> requests_;
};

}  // namespace shell::plugins
