// How peers reach the appliance's web interface: its dynamic-DNS host names and the port and
// scheme of its web server. Used by the report links and the page's share path script.
#ifndef TARN_WORKSPACE_WEB_ADDRESS_H
#define TARN_WORKSPACE_WEB_ADDRESS_H

// Size of the port text GetWebPort writes.
constexpr int kWebPortSize = 8;

// Writes the host names that /usr/tarn/sbin/tarnddnsinfo --get-hostname prints on its first
// line into szOut (cut to size - 1, trimmed at both ends): possibly empty, several names
// separated by single spaces. 0, or -1 when szOut is null or the tool cannot be started.
int GetDdnsHostName(char *szOut, int size);

// Writes the web server's port in decimal into szPort (kWebPortSize bytes): the secure port when
// the web server accepts secure connections only, else the plain one. 1 when secure connections
// are forced, 0 when not, -1 after logging when szPort is null or the settings cannot be read.
int GetWebPort(char *szPort);

#endif
