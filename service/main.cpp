// kvs-service: indexes folders of videos and answers the desktop application's searches.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"

// Defined extern because a const object at namespace scope otherwise has internal linkage; with
// extern, other translation units can print this same text.
extern const char kUsage[] =
    "usage: kvs-service index --db DB DIR...        index the videos in the folders (again: refresh)\n"
    "         --limit N         read at most N new or changed files this run\n"
    "       kvs-service serve --db DB [options]     answer searches from the index\n"
    "       kvs-service run --db DB [options] DIR...  index the folders, answer searches, follow changes\n"
    "       kvs-service run --config FILE [options] [DIR...]   the same with settings from FILE\n"
    "         --rescan SECONDS  look at every file again this often (86400; 0: never)\n"
    "  DB: an SQLite file, or postgresql://[USER@]HOST[:PORT]/NAME (password: PGPASSWORD or ~/.pgpass)\n"
    "      serve: --db again for each standby of the same index (or HOST[:PORT],HOST[:PORT],...);\n"
    "      index: the primary only\n"
    "  --host ADDR         listen address (127.0.0.1; 0.0.0.0 for every network)\n"
    "  --allow CIDR[,...]  client networks that may connect, e.g. 192.168.10.0/24 (may repeat;\n"
    "                      default 127.0.0.0/8 and ::1); others get 403\n"
    "  --port N            port (8642); 0 takes any free port\n"
    "  --port-file FILE    write the port there once the service answers\n"
    "  --base-url URL      start of the addresses in replies (default: the Host the client asked)\n"
    "  --appid TEXT        the one appid accepted (the application's)\n"
    "  --log FILE          append every request line as received\n"
    "  --access-log FILE   append one line per request in the Common Log Format\n"
    "  SIGHUP reopens the logs; SIGTERM stops: requests under way get 8 s to finish\n";

// Accepts only a non-negative decimal integer that fills the whole argument. The empty string,
// trailing text ("12s") and negatives ("-1") give false and leave *out as it was. Leading blanks
// and a '+' sign are accepted, since strtol skips and reads them.
bool parse_number(const char* s, long* out) {
  char* end = nullptr;
  long v = strtol(s, &end, 10);
  if (!*s || *end || v < 0) return false;
  *out = v;
  return true;
}

// Help is checked before the commands, so "-h" prints the usage to stdout with status 0. No
// argument or an unknown command prints it to stderr with status 2.
int main(int argc, char** argv) {
  if (argc > 1 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  // index and run get the arguments after their command word. serve, below, gets its array
  // starting at the word "serve" itself, with argc counting it.
  if (argc > 1 && strcmp(argv[1], "index") == 0) return index_command(argc - 2, argv + 2);
  if (argc > 1 && strcmp(argv[1], "run") == 0) return run_command(argc - 2, argv + 2);
  if (argc < 2 || strcmp(argv[1], "serve") != 0) {
    fputs(kUsage, stderr);
    return 2;
  }
  return serve_command(argc - 1, argv + 1);
}
