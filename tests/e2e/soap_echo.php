<?php
// Router for PHP's built-in web server: one SOAP 1.1 service with an echo operation.
// Every request is appended to the log named by RELAYPROBER_SOAP_LOG, so the suite
// can see the SOAPAction header and the body exactly as they arrived.

function echoText($text)
{
    return $text;
}

$body = file_get_contents('php://input');
$log = getenv('RELAYPROBER_SOAP_LOG');
if ($log !== false && $log !== '') {
    $entry = [
        'method' => $_SERVER['REQUEST_METHOD'],
        'uri' => $_SERVER['REQUEST_URI'],
        'soapaction' => $_SERVER['HTTP_SOAPACTION'] ?? null,
        'content_type' => $_SERVER['CONTENT_TYPE'] ?? null,
        'body' => base64_encode($body),
    ];
    file_put_contents($log, json_encode($entry) . "\n", FILE_APPEND | LOCK_EX);
}

$server = new SoapServer(null, ['uri' => 'urn:relayprober-echo']);
$server->addFunction('echoText');
$server->handle($body);
