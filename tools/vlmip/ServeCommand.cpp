/*
 * Builds the serve command and runs its server. runServe reads the studies into a catalog, hands
 * it to the server together with a new token, prints the address to open and stays in the server's
 * loop until that is stopped. The signals are waited for on the server's own context, so the loop
 * that runs the server also notices the interrupt.
 */
#include "ServeCommand.h"
#include "InputVolume.h"
#include "OptionValues.h"

#include "serve/AccessToken.h"
#include "serve/StudyCatalog.h"
#include "serve/StudyServer.h"

#include <boost/asio/signal_set.hpp>

#include <csignal>

namespace vlmip {

namespace {

int runServe(const ParsedArguments& arguments, CommandContext& context)
{
    // The default goes through the same parser as a typed port. The bounds 0 to 65535 are what an
    // unsigned short holds here, so the cast loses nothing.
    const unsigned short port =
        static_cast<unsigned short>(parseWholeNumber("--port", arguments.getOr("--port", "8765"), 0, 65535));
    const std::string host = arguments.getOr("--host", "127.0.0.1");
    StudyCatalog catalog = StudyCatalog::read(arguments.getPositionals(), modalityOf(arguments), context);
    // Declared after the catalog, so that the server is destroyed before the studies it was given.
    StudyServer server(catalog, AccessToken::generate(), host, port);
    if (!server.isLoopback()) {
        context.err << context.program << ": warning: serving on " << host
                    << ", which other machines can reach: anyone who learns the address with its token sees the "
                       "studies (the connection is not encrypted)\n";
    }
    // The one line that carries the token; nothing else prints it.
    context.out << server.getAddress() << "?token=" << server.getToken().getText() << std::endl;

    // Has to be in place before run(), which blocks. asio's own handler takes over these two
    // signals, so an interrupt leads to an orderly return from run().
    boost::asio::signal_set signals(server.getContext(), SIGINT, SIGTERM);
    signals.async_wait([&server](const boost::system::error_code& error, int) {
        // An error means that the wait was cancelled, not that a signal came.
        if (!error) server.stop();
    });
    server.run();
    context.err << context.program << ": the server has stopped\n";
    return 0;
}

} // namespace

CommandSpec makeServeCommand()
{
    CommandSpec command;
    command.name = "serve";
    command.arguments = "[INPUT...]";
    command.summary = "show the studies in a web browser, turning as the mouse drags";
    command.description =
        "Reads each INPUT (a NIfTI file, DICOM file or folder; a folder of several series gives each\n"
        "series; without INPUT the built-in phantom) and serves a page that shows them turning: drag to\n"
        "turn, the wheel zooms, Shift and the wheel change the slab, buttons for the mode, the window and\n"
        "the spin axis, a click picks the voxel under the pointer, and the cine plays or downloads as\n"
        "MP4, WebM, GIF or DICOM. Prints one line, the address to open with its access token: every\n"
        "request without the token is refused. Listens on 127.0.0.1 unless --host gives another address.\n"
        "The API behind the page: /api/studies, /api/frame (the PNG 'cine --no-annotations' writes),\n"
        "/api/pick (what 'pick --json' prints) and /api/cine take the options of cine and pick as query\n"
        "parameters (slab_offset for --slab-offset, width and height for --size, x and y for --at).\n"
        "Serves until interrupted (Ctrl-C).";
    // No minimum is set here, as the help promises the phantom when no input is given.
    command.maximumPositionals = 64;
    auto& o = command.options;
    // With 0 the option does not tell the port, which is why runServe prints the server's address
    // and not one put together from the options.
    o.push_back({"--port", "N", "the TCP port (default 8765; 0: one the system chooses)",
                 [](const std::string& n, const std::string& v) { parseWholeNumber(n, v, 0, 65535); }});
    o.push_back({"--host", "ADDRESS",
                 "the address to listen on (default 127.0.0.1, this machine only; another address lets other "
                 "machines in, with a warning)",
                 nullptr});
    o.push_back(modalityOption());
    command.run = runServe;
    command.printsResult = true; // the address with its token
    return command;
}

} // namespace vlmip
