/* The gateway benchmark's reference: the least an HTTP/1.1 server on 127.0.0.1 can do for the
 * bridge script. One thread per connection reads one request (head, then Content-Length bytes) and
 * answers a JSON-RPC envelope with the request's id and an empty result ("202 Accepted" without an
 * id; a fixed revision on GET /catalog), then closes. No authorization, no JSON parsing. Prints its
 * port on the first line of standard output. With a file argument, GET "/view/..." answers that
 * file's bytes as they stand (a whole response, head and body): the view page reference. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void send_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return;
        data += n;
        length -= (size_t)n;
    }
}

static void answer(int fd, const char* status, const char* body) {
    char head[256];
    int n = snprintf(head, sizeof head, "HTTP/1.1 %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", status,
                     strlen(body));
    send_all(fd, head, (size_t)n);
    send_all(fd, body, strlen(body));
}

static char* view_response = NULL;
static size_t view_length = 0;

static void* serve(void* arg) {
    int fd = (int)(intptr_t)arg;
    static __thread char buf[1 << 16];
    size_t have = 0;
    char* end = NULL;
    while (!end && have < sizeof buf - 1) {
        ssize_t n = recv(fd, buf + have, sizeof buf - 1 - have, 0);
        if (n <= 0) goto done;
        have += (size_t)n;
        buf[have] = 0;
        end = strstr(buf, "\r\n\r\n");
    }
    if (!end) goto done;
    size_t head = (size_t)(end - buf) + 4, length = 0;
    char* cl = strcasestr(buf, "\r\ncontent-length:");
    if (cl && cl < end) length = strtoul(cl + 17, NULL, 10);
    while (have < head + length && have < sizeof buf - 1) {
        ssize_t n = recv(fd, buf + have, sizeof buf - 1 - have, 0);
        if (n <= 0) goto done;
        have += (size_t)n;
    }
    buf[have] = 0;
    if (view_response && strncmp(buf, "GET /view/", 10) == 0) {
        send_all(fd, view_response, view_length);
        goto done;
    }
    if (strncmp(buf, "GET ", 4) == 0) {
        answer(fd, "200 OK", "{\"revision\":\"reference\"}");
        goto done;
    }
    char* id = strstr(buf + head, "\"id\":");
    if (!id) {
        answer(fd, "202 Accepted", "");
        goto done;
    }
    id += 5;
    size_t id_length = strcspn(id, ",}");
    char body[512];
    snprintf(body, sizeof body, "{\"id\":%.*s,\"jsonrpc\":\"2.0\",\"result\":{}}", (int)id_length, id);
    answer(fd, "200 OK", body);
done:
    close(fd);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc > 1) {
        FILE* file = fopen(argv[1], "rb");
        if (!file) return 1;
        fseek(file, 0, SEEK_END);
        view_length = (size_t)ftell(file);
        fseek(file, 0, SEEK_SET);
        view_response = malloc(view_length);
        if (!view_response || fread(view_response, 1, view_length, file) != view_length) return 1;
        fclose(file);
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {0};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, (struct sockaddr*)&addr, len) != 0 || listen(listener, SOMAXCONN) != 0) return 1;
    getsockname(listener, (struct sockaddr*)&addr, &len);
    printf("%d\n", ntohs(addr.sin_port));
    fflush(stdout);
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) continue;
        pthread_t thread;
        if (pthread_create(&thread, NULL, serve, (void*)(intptr_t)fd) != 0) {
            close(fd);
            continue;
        }
        pthread_detach(thread);
    }
}
