#pragma once
namespace tavrin {

// The context the shell hands to the start-up hook. It carries no deadline and is never
// cancelled while the process runs; the services store it for their API calls.
struct AppContext {};

}  // namespace tavrin
