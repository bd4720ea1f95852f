#ifndef COMMON_CONF_H
#define COMMON_CONF_H

// Compile-time configuration of the drivers.

// I/O methods a driver can be built for; every driver here polls.
#define POOLING 1
#define INTERRUPT 2
#define DMA 3

#define UART0_BAUD_RATE 115200U
#define UART0_IO_METHOD POOLING
#define UART0_FIFO_SIZE 256U

#define KEYPAD_IO_METHOD POOLING
#define KEYPAD_FIFO_SIZE 256U

#define TS_IO_METHOD POOLING
#define TS_FIFO_SIZE 256U

#define ADC_IO_METHOD POOLING
#define ADC_FIFO_SIZE 256U

#define IIC_BAUD_RATE 250000U

#endif
